// SPDX-License-Identifier: GPL-3.0-or-later
#include "demomodule.h"
#include "frmmain.h"
#include "frmsplash.h"
#include "porttable.h"
#include "qtseriallib.h"
#include "windowlanguage.h"

#include <QApplication>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QIcon>
#include <QPointer>
#include <QTimer>
#include <cstdio>
#include <memory>

namespace {

// The completeBaseName drops only the last suffix, so "/opt/tool/trm.exe" gives "trm" and "a.b.c"
// gives "a.b"; used in every message printed before or without a QApplication.
QString programName(const char* argv0)
{
    // The argument vector arrives in the local 8-bit encoding, so it is decoded with fromLocal8Bit
    // rather than as UTF-8.
    return QFileInfo(QString::fromLocal8Bit(argv0)).completeBaseName();
}

// Without this check a machine with no display ends in a toolkit abort that names no remedy.
bool displayMissing(int argc, char** argv)
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    // Starts at 1 to skip the program path; an explicit "-platform" argument names the platform
    // plugin itself, so the environment is then not consulted at all.
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "-platform") == 0)
            return false;
    }
    // Any one of these three variables being set and non-empty is enough for the toolkit to pick a
    // platform; only when all three are empty or unset is the display reported missing.
    return qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
           && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
#else
    // Elsewhere the platform has its own display, so the check always answers false there.
    Q_UNUSED(argc);
    Q_UNUSED(argv);
    return false;
#endif
}

// The icon the desktop's theme holds for the installed tool, else the one drawn into the program.
QIcon applicationIcon()
{
    QIcon drawn;
    // One file per size from the resource tree, e.g. 48 gives ":/icons/48.png" registered for
    // 48x48, so each place the icon appears can take the nearest size.
    for (int size : {16, 32, 48, 64, 128, 256})
        drawn.addFile(QStringLiteral(":/icons/%1.png").arg(size), QSize(size, size));
    // The theme lookup returns the drawn icon as its fallback whenever the theme has no icon under
    // the application id.
    return QIcon::fromTheme(QStringLiteral(TRM_APP_ID), drawn);
}

}

// Own options are read before the QApplication exists, and the display check runs there too,
// because constructing the application is where a missing display aborts; the splash then asks for
// the main window through a signal.
int main(int argc, char** argv)
{
    // Started first, so the benchmark figure includes option parsing, application setup and the
    // splash as well as the main window.
    QElapsedTimer sinceStart;
    sinceStart.start();

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Commissioning tool for the TRM4821-A temperature module."));
    const QCommandLineOption helpOption({QStringLiteral("h"), QStringLiteral("help")},
                                        QStringLiteral("Show this help and exit."));
    const QCommandLineOption virtualOption(
        QStringLiteral("virtual-module"),
        QStringLiteral("Start a simulated module on a pseudo-terminal and list it as COM97 (virtual module)."));
    const QCommandLineOption startupOption(
        QStringLiteral("benchmark-startup"),
        QStringLiteral("Print the milliseconds from start to the main window shown, then quit."));
    parser.addOption(helpOption);
    parser.addOption(virtualOption);
    parser.addOption(startupOption);
    // The list is built from argv by hand since no application object exists yet; parse, unlike
    // process, neither prints nor exits on an option it does not know.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // Toolkit options such as -platform are the toolkit's business.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    parser.parse(arguments);
    // Help is printed with printf and lists each option by the last of its names, the long one
    // (for helpOption that is "help", after "h"), padded to 20 columns.
    if (parser.isSet(helpOption)) {
        std::printf("Usage: %s [--virtual-module] [--benchmark-startup]\n\n%s\n\nOptions:\n",
                    qPrintable(programName(argv[0])), qPrintable(parser.applicationDescription()));
        for (const auto* option : {&helpOption, &virtualOption, &startupOption})
            std::printf("  --%-20s %s\n", qPrintable(option->names().constLast()), qPrintable(option->description()));
        return 0;
    }
    // Exit code 2 for no display keeps it apart from 1, a virtual module that could not start.
    if (displayMissing(argc, argv)) {
        std::fprintf(stderr,
                     "%s: no display: run it under xvfb-run -a, or set QT_QPA_PLATFORM=offscreen\n",
                     qPrintable(programName(argv[0])));
        return 2;
    }

    QApplication app(argc, argv);
    // Taken from the running executable's file, so a renamed binary shows its own name.
    QApplication::setApplicationName(QFileInfo(QApplication::applicationFilePath()).completeBaseName());
    QApplication::setApplicationVersion(QStringLiteral(TRM_VERSION));
    // The desktop matches the running window to its menu entry, and shows that entry's icon, by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral(TRM_APP_ID));
    QApplication::setWindowIcon(applicationIcon());
    // Before the first window: each of them is built in the language in force.
    trm::setWindowLanguage(trm::startLanguage());

    // The same table goes to the demo module first and then to the serial library and the main
    // window, so whatever the demo does with it at start is in place before they are built.
    PortTable ports = PortTable::fromSettings();
    DemoModule demo;
    QString error;
    // The demo runs only when asked for; a failure ends the program with the reason the demo wrote
    // into error.
    if (parser.isSet(virtualOption) && !demo.start(ports, &error)) {
        std::fprintf(stderr, "%s: cannot start the virtual module: %s\n", qPrintable(programName(argv[0])),
                     qPrintable(error));
        return 1;
    }

    const bool benchmarkStartup = parser.isSet(startupOption);
    // The lambdas below capture these locals by reference; they remain alive because main returns
    // only after the event loop ends.
    QtSerialLib serial(ports);
    // A QPointer turns null when the window deletes itself on close, which lets the handler build
    // a new one and keeps the deletes at the end from touching a freed window.
    QPointer<frmMain> mainWindow;
    setSplashTimerFlag(true);
    QPointer<frmSplash> splash = new frmSplash;
    splash->setAttribute(Qt::WA_DeleteOnClose);
    // The signal may arrive more than once: the window is built only when none exists, but every
    // arrival shows, raises and activates it.
    QObject::connect(splash, &frmSplash::showMainWindow, &app, [&] {
        if (!mainWindow) {
            // The demo's module is chosen at a first start, so that it answers at once.
            mainWindow = new frmMain(serial, ports,
                                     demo.started() ? std::optional<trm::ModuleLine>(demo.line()) : std::nullopt);
            mainWindow->setAttribute(Qt::WA_DeleteOnClose);
            if (benchmarkStartup) {
                // Connected only in benchmark mode: the first showing prints the elapsed time, and
                // the quit is queued with a zero timer so it runs after control returns to the
                // event loop.
                QObject::connect(mainWindow, &frmMain::firstShown, &app, [&] {
                    std::printf("main window shown after %lld ms\n", static_cast<long long>(sinceStart.elapsed()));
                    std::fflush(stdout);
                    QTimer::singleShot(0, &app, &QApplication::quit);
                });
            }
        }
        mainWindow->show();
        mainWindow->raise();
        mainWindow->activateWindow();
    });
    splash->show();

    const int result = app.exec();
    // Windows closed earlier already deleted themselves and their pointers are null here, so only
    // those still open are deleted; deleting a null pointer does nothing.
    delete mainWindow;
    delete splash;
    return result;
}
