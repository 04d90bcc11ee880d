// SPDX-License-Identifier: GPL-3.0-or-later
// trm4821-cli: the TRM4821-A from a terminal and from scripts, at the speed of the line.

#include "clicommands.h"
#include "codetables.h"
#include "parameters.h"
#include "profilecommands.h"
#include "publishcommand.h"
#include "quoting.h"
#include "scancommand.h"
#include "scanplan.h"
#include "session.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <cstdio>

using namespace trm;

namespace {

// Builds the long description that --help prints: one line per entry of parameterBlocks(), naming
// the parameter, marking the per-channel ones with "(per channel, -c)" and listing
// acceptedValues(), then joins these lines into the %1 slot of the fixed text below.
QString helpText()
{
    QStringList parameters;
    for (const RegisterBlock* block : parameterBlocks()) {
        // Each line is indented two spaces and reads, for a per-channel block, "  NAME (per
        // channel, -c): VALUES"; a module parameter gets an empty second argument, so its line is
        // "  NAME: VALUES".
        parameters << QStringLiteral("  %1%2: %3")
                          .arg(QLatin1String(block->parameter))
                          .arg(block->perChannel ? QStringLiteral(" (per channel, -c)") : QString())
                          .arg(acceptedValues(*block));
    }
    // The only placeholder in this text is %1 in the Parameters paragraph, filled with the joined
    // parameter lines. Any further %N added to the text would also need its own .arg.
    return QStringLiteral(
               "Reads and writes a TRM4821-A temperature module over Modbus RTU.\n"
               "\n"
               "Commands:\n"
               "  ports                      the port numbers with their devices, and whether you may use each\n"
               "  info                       identity, line settings and a table of the ten channels\n"
               "  temps                      the ten temperatures in one request (\"error\": sensor error)\n"
               "  get NAME [-c CH|all]       read a parameter\n"
               "  set NAME VALUE [-c CH|all]\n"
               "                             write a parameter, then read it back and compare (unless --no-verify);\n"
               "                             -c all uses the ten-register write where the module has one\n"
               "  watch [--interval MS] [--count N] [--csv FILE] [--format csv|jsonl|influx]\n"
               "                             poll the ten temperatures (--interval 0: back to back) until Ctrl-C or\n"
               "                             N polls, then a summary on standard error; the CSV file (time, CH1..CH10,\n"
               "                             an empty cell for a sensor error) gets every row whole or not at all,\n"
               "                             and an existing log is continued, never replaced (a last row left\n"
               "                             without its line end is cut off first, and said so); SIGHUP and\n"
               "                             SIGTERM end it like Ctrl-C. --format writes each poll to standard\n"
               "                             output for a pipe, flushed at once: csv (the log's rows), jsonl (one\n"
               "                             JSON object: time, station, poll, result, temperatures) or influx\n"
               "                             (InfluxDB line protocol, trm4821,station=S,channel=N temperature=T NS)\n"
               "  publish --broker mqtt://HOST[:PORT] [-a STATIONS] [--topic PREFIX] [--interval MS] [--count N]\n"
               "          [--ha-discovery] [--cafile FILE] [--username NAME] [--password-file FILE] [--config FILE]\n"
               "                             poll the modules at STATIONS (3, 1-4 or 1,2,5-8) in turn and publish\n"
               "                             to an MQTT broker (mqtts:// for TLS, checked against the system's CAs\n"
               "                             or --cafile): retained PREFIX/S/state (JSON), PREFIX/S/ch1..ch10 and\n"
               "                             PREFIX/S/availability (online/offline, offline by the broker's will if\n"
               "                             the program dies); --ha-discovery adds Home Assistant's discovery.\n"
               "                             The password comes from --password-file (its owner's alone) or from\n"
               "                             TRM4821_MQTT_PASSWORD. While the broker is away polling goes on and\n"
               "                             the newest state of each module is kept; --count N: N rounds\n"
               "  restart                    restart the module: new line settings take effect\n"
               "  reset-comm                 station 1, 9600 baud, 8N1; the module accepts it only within 2 s of\n"
               "                             power-up or of a restart\n"
               "  backup FILE                save every setting (communication, and the ten channels) to a JSON file;\n"
               "                             FILE is a regular file or a new name, replaced only once the new one\n"
               "                             is whole on the disk\n"
               "  restore FILE [--dry-run] [--channels-only] [--keep-station]\n"
               "                             check the whole file, write the channel settings, read back and compare,\n"
               "                             then the communication settings (in effect after a restart)\n"
               "  diff FILE [FILE]           the module against a file, or two files: one line per differing setting\n"
               "  scan [--bauds all|LIST] [--formats 8N1,8O1,...] [--stations RANGE] [--all] [--margin MS]\n"
               "                             find the modules on the port: at each line format, most common first\n"
               "                             (9600 8N1, 8E1, 8O1, 8N2, 8E2, 8O2, then 19200, 115200, 38400, 57600,\n"
               "                             4800, 2400, 1200, ...), one identity read at station 0; a garbled reply\n"
               "                             (several modules) makes it ask stations 1..247 one by one at that\n"
               "                             format, as --stations (e.g. 1-247 or 1,5,9) does at every format.\n"
               "                             Stops after the first format that answered unless --all; writes\n"
               "                             nothing. A table (port, baud, parity, stop bits, station, identity)\n"
               "                             or --json; no module found exits with 3\n"
               "\n"
               "Parameters (values in the window's units and words; tenths as decimals, list entries by their\n"
               "text or code; where a text and a code read alike, the text wins):\n%1\n"
               "A station written with set takes 1 to 254: the module answers at those addresses only, and one\n"
               "set to another would answer nobody after its restart. -a also takes 0, which reaches the module\n"
               "whatever its address.\n"
               "\n"
               "Exit status: 0 done; 1 bad input, nothing sent; 2 the port does not open or went away;\n"
               "3 no valid reply after the retries (scan: no module answered); 4 the module answered with a\n"
               "Modbus exception; 5 a value read back after set or restore differs, or diff found a difference;\n"
               "6 the CSV file (or the backup file) could not be written; 7 publish: the broker refused the\n"
               "connection at the start (its certificate not trusted, the user name or password refused).\n"
               "\n"
               "Examples:\n"
               "  trm4821-cli temps -p COM17 -a 3\n"
               "  trm4821-cli set input-type PT100 -c all -p 17 -a 3\n"
               "  trm4821-cli set offset -0.5 -c 2 -p 17\n"
               "  trm4821-cli backup line4.json -p 17 -a 3 && trm4821-cli restore line4.json -p 17 --keep-station\n"
               "  trm4821-cli scan -p 17 --all\n"
               "  trm4821-cli watch -p /dev/ttyUSB0 -a 3 --interval 1000 --csv burn-in.csv\n"
               "  trm4821-cli watch -p 17 -a 3 --format jsonl | jq .temperatures\n"
               "  trm4821-cli publish -p 17 -a 1-4 --broker mqtt://broker.plant --topic hall2 --ha-discovery")
        .arg(parameters.join(QLatin1Char('\n')));
}

// The error that aborts a command before it runs. Every Failure thrown in main's try block is
// caught at its end, printed after "trm4821-cli: " and turned into ExitBadInput. That is why all
// the checks below throw it before the Session is built: bad input then sends nothing.
struct Failure {
    QString message;
};

// Each command's row: the options it takes beyond those every command takes (kCommonOptions), by
// long name, and which of its arguments are values (counted from the command, 0). An option given to
// a command whose row lacks it is refused, not ignored: `set ... --dry-run` must not write while its
// author believes it does not. A word starting with '-' where a value goes is that value
// (`set upper -inf`, `restore -old.json`), not a cluster of unknown options.
struct CommandOptions {
    // Matched literally against the first positional argument by commandRow.
    const char* command;
    // Long names only, because refuseForeignOptions compares against names().last(), which is the
    // long name in every entry of main's option list.
    QStringList options;
    // Positional indices counted with the command at 0. For "set", {2} means the VALUE in `set
    // upper -inf` is taken as a value even though it starts with '-'.
    QList<int> values;
};

// Options allowed with every command; they bypass the per-row check in refuseForeignOptions, and
// the config-file import also accepts them for publish.
const QStringList kCommonOptions{"help", "port", "baud", "parity", "stop", "station", "timeout", "retries", "verbose", "json",
                                 "echo", "rs485", "delay-before", "delay-after", "rts-toggle"};

// Built once as a function-local static, so the pointers commandRow hands out stay valid for the
// whole run.
const QList<CommandOptions>& commandOptions()
{
    static const QList<CommandOptions> rows{
        {"ports", {}, {}},
        {"info", {}, {}},
        {"temps", {}, {}},
        {"get", {"channel"}, {}},
        {"set", {"channel", "no-verify"}, {2}},
        {"watch", {"interval", "count", "csv", "format"}, {}},
        {"publish", {"interval", "count", "broker", "topic", "ha-discovery", "cafile", "username", "password-file",
                     "config"}, {}},
        {"restart", {}, {}},
        {"reset-comm", {}, {}},
        {"backup", {}, {1}},
        {"restore", {"dry-run", "channels-only", "keep-station"}, {1}},
        {"diff", {}, {1, 2}},
        {"scan", {"bauds", "formats", "stations", "all", "margin"}, {}},
    };
    return rows;
}

// Linear search over the rows; returns nullptr for an empty or unknown command, which markValues
// and refuseForeignOptions both treat as "no rule to apply".
const CommandOptions* commandRow(const QString& command)
{
    for (const CommandOptions& row : commandOptions()) {
        if (command == QLatin1String(row.command))
            return &row;
    }
    return nullptr;
}

// A negative number on the command line is a value, never a cluster of short options (no option of
// ours is a digit), and so is a word starting with '-' where the command's row has a value: both are
// marked before parsing and unmarked where values are read.
const QString kValueMark = QStringLiteral("\u0001");

// Prepends kValueMark to arguments that must reach the parser as positionals, so
// QCommandLineParser does not read them as options. It walks the words after the program name,
// skips option values it can recognise, and counts positionals to know which one the command's row
// declares a value. It works on a copy and returns it.
QStringList markValues(QStringList arguments, const QList<QCommandLineOption>& options)
{
    // Finds the declared option with this short or long name; nullptr for an unknown one.
    auto optionNamed = [&](const QString& name) -> const QCommandLineOption* {
        for (const QCommandLineOption& option : options) {
            if (option.names().contains(name))
                return &option;
        }
        return nullptr;
    };
    // Matches a '-' followed by a digit or a point, e.g. "-3", "-0.5" or "-.5". No short option is
    // a digit, so these are never option clusters.
    static const QRegularExpression negative(QStringLiteral("^-[0-9.]"));
    // Empty until the first positional is seen, so a value-like word before the command is never
    // marked by the row rule.
    QString command;
    // Number of positionals seen so far, the command itself being 0.
    int positionals = 0;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString argument = arguments.at(i);
        // After "--" the parser already treats every word as positional, so no marking is needed.
        if (argument == QLatin1String("--"))
            break;
        // A negative number is marked wherever it stands, then falls through to be counted as a
        // positional below.
        if (negative.match(argument).hasMatch()) {
            arguments[i].prepend(kValueMark);
        } else if (argument.startsWith(QLatin1String("--"))) {
            // --name VALUE: the next argument is the option's, whatever it looks like.
            const QCommandLineOption* option = optionNamed(argument.mid(2));
            // Skips the next word only when the option takes a value. "--name=value" has no
            // declared name "name=value", so nothing is skipped, which is right because its value
            // is inline.
            if (option && !option->valueName().isEmpty())
                ++i;
            // Long options are never positionals, so they are not counted.
            continue;
        } else if (argument.size() > 1 && argument.startsWith(QLatin1Char('-'))) {
            // Short options, one or several (-vc 1, -c1): a value ends the cluster, or is the next
            // argument when the cluster ends with its option.
            bool options = true;
            // Example: "-vc1": 'v' is a flag, 'c' takes a value and is not the last letter, so "1"
            // is its value and the loop stops. In "-vc", 'c' is last, so the next word is c's
            // value and is skipped.
            for (qsizetype c = 1; c < argument.size(); ++c) {
                const QCommandLineOption* option = optionNamed(argument.mid(c, 1));
                // An undeclared letter means the word is not an option cluster.
                if (!option) {
                    options = false;
                    break;
                }
                if (!option->valueName().isEmpty()) {
                    if (c == argument.size() - 1)
                        ++i;
                    // Whatever follows a value-taking option belongs to its value, so no further
                    // letters are checked.
                    break;
                }
            }
            const CommandOptions* row = commandRow(command);
            // A real cluster, or a word with no value slot in the command's row, is left for the
            // parser, which reports an unknown option. Before the command is known the row is
            // nullptr.
            if (options || !row || !row->values.contains(positionals))
                continue;
            // For `restore -old.json`, positional 1 is in restore's values, so the word is marked
            // and then counted at the line below.
            arguments[i].prepend(kValueMark);
        }
        // Only words reaching here are positionals; the first names the command that the row rule
        // looks up.
        if (positionals++ == 0)
            command = argument;
    }
    return arguments;
}

// Removes at most one leading mark; any other text comes back unchanged. It is applied to every
// positional in main and to every option value through valueOf.
QString unmarked(QString text)
{
    return text.startsWith(kValueMark) ? text.mid(kValueMark.size()) : text;
}

// p.value gives the option's last value, or its declared default when it was not typed, or an
// empty string for an unset option without one.
QString valueOf(const QCommandLineParser& p, const QString& name)
{
    return unmarked(p.value(name));
}

// Reads an integer option and keeps it within low..high inclusive. Because defaults come from the
// option list, an untyped --timeout reads "1000". Empty text, decimals and out-of-range values all
// throw. Example: "--timeout 0" fails the low bound of 1 and gives "--timeout takes a whole number
// from 1 to 60000, not …".
int intOption(const QCommandLineParser& p, const QString& name, int low, int high)
{
    bool ok = false;
    const int value = valueOf(p, name).toInt(&ok);
    if (!ok || value < low || value > high)
        throw Failure{QStringLiteral("--%1 takes a whole number from %2 to %3, not %4")
                          .arg(name, QString::number(low), QString::number(high), quotedArgument(valueOf(p, name)))};
    return value;
}

// Turns -c into a ChannelChoice: absent leaves given false; "all" in any case sets all; otherwise
// 1-based "3" or "CH3" becomes position 2.
ChannelChoice channelChoice(const QCommandLineParser& p)
{
    ChannelChoice choice;
    if (!p.isSet(QStringLiteral("channel")))
        return choice;
    choice.given = true;
    const QString text = valueOf(p, QStringLiteral("channel"));
    if (text.compare(QLatin1String("all"), Qt::CaseInsensitive) == 0) {
        choice.all = true;
        return choice;
    }
    // The optional CH prefix and the case-insensitive flag let "ch3", "CH3" and "3" all mean
    // channel 3. Only one or two digits are accepted.
    static const QRegularExpression channel(QStringLiteral("^(?:CH)?([0-9]{1,2})$"), QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = channel.match(text);
    // No match yields 0, which fails the range check below, so "3.5", "x" and "11" all get the
    // same message.
    const int number = m.hasMatch() ? m.captured(1).toInt() : 0;
    if (number < 1 || number > kChannelCount)
        throw Failure{QStringLiteral("-c takes a channel from 1 to 10 or all, not %1").arg(quotedArgument(text))};
    // Stored 0-based, as the ChannelChoice field expects.
    choice.channel = number - 1;
    return choice;
}

// Looks up a parameter by name and checks that -c was given exactly when the parameter is per
// channel. Every failure throws, so get and set can validate before the port opens.
const RegisterBlock& parameterFor(const QString& name, const ChannelChoice& channels)
{
    const RegisterBlock* block = parameterBlock(name);
    if (!block)
        throw Failure{QStringLiteral("no parameter %1; the parameters are %2")
                          .arg(quotedArgument(name), parameterNames().join(QStringLiteral(", ")))};
    if (block->perChannel && !channels.given)
        throw Failure{QStringLiteral("%1 is a channel parameter: add -c 1..10 or -c all").arg(name)};
    if (!block->perChannel && channels.given)
        throw Failure{QStringLiteral("%1 belongs to the module, not to a channel: leave out -c").arg(name)};
    return *block;
}

// Refuses the first option given that `command` does not take; an unknown command is left to be named.
void refuseForeignOptions(const QCommandLineParser& p, const QList<QCommandLineOption>& options, const QString& command)
{
    const CommandOptions* row = commandRow(command);
    // An unknown or empty command is reported later by main's command dispatch, not here.
    if (!row)
        return;
    // optionNames() holds the names as typed, short or long, so "c" and "channel" both appear here
    // as they were given.
    for (const QString& typed : p.optionNames()) {
        const auto option = std::find_if(options.begin(), options.end(),
                                         [&](const QCommandLineOption& o) { return o.names().contains(typed); });
        // Options not in this list, such as the help option added by addHelpOption, are skipped.
        if (option == options.end())
            continue;
        const QString name = option->names().last();
        if (kCommonOptions.contains(name) || row->options.contains(name))
            continue;
        QStringList takers;
        for (const CommandOptions& r : commandOptions()) {
            if (r.options.contains(name))
                takers << QLatin1String(r.command);
        }
        // Example: `set offset 1 --dry-run` gives "--dry-run is not an option of set (restore
        // takes it); nothing was sent". A single-letter name is shown with one dash.
        throw Failure{QStringLiteral("%1 is not an option of %2 (%3 %4 it); nothing was sent")
                          .arg(typed.size() == 1 ? QStringLiteral("-") + typed : QStringLiteral("--") + typed, command,
                               takers.join(QStringLiteral(" and ")),
                               takers.size() == 1 ? QStringLiteral("takes") : QStringLiteral("take"))};
    }
}

} // namespace

// Parses and checks the whole command line, builds the Connection, chooses the command's run
// function, and only then opens the Session and runs it. Its return value is the process exit
// status.
int main(int argc, char** argv)
{
    // QCoreApplication provides app.arguments(), which both parses use.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("trm4821"));
    QTextStream out(stdout);
    QTextStream err(stderr);

    QCommandLineParser p;
    // Passes the long text from helpText as the parser's description, so p.helpText() shows it
    // before the option list.
    p.setApplicationDescription(helpText());
    p.addHelpOption();
    // Each entry is built from names, description, value name and default. Entries with a short
    // name list it first, so names().last() is always the long name.
    const QList<QCommandLineOption> options{
        {{"p", "port"}, "Port number as the window lists them (17 or COM17), a device path, or a remote line: "
                        "tcp://HOST[:PORT] (a Modbus TCP gateway, port 502 by default) or rtu+tcp://HOST:PORT "
                        "(a serial device server passing RTU frames through).", "PORT"},
        {{"b", "baud"}, "Baud rate (default 9600).", "RATE", "9600"},
        {"parity", "none, odd or even (default none).", "P", "none"},
        {"stop", "Stop bits: 1 or 2 (default 1).", "S", "1"},
        {{"a", "station"}, "Station address 0..255 (default 1; 0 reaches the module at any address); publish: "
                           "stations 1..247, a list such as 1-4 or 1,2,5-8.", "N", "1"},
        {"timeout", "Response time-out in ms (default 1000).", "MS", "1000"},
        {"retries", "Further attempts after a time-out or a bad frame (default 1; scan: 0, a silent format being the usual answer).", "N", "1"},
        {{"v", "verbose"}, "Every frame sent and received (and bytes thrown away unread), with a millisecond time "
                           "stamp, and what was learnt of the line, on standard error."},
        {"echo", "auto, on or off (default auto, or the port's line options): whether the adapter echoes what is "
                 "sent, as 2-wire RS-485 adapters do; auto finds out from the first reply to a read.", "MODE"},
        {"rs485", "Switch the port into the kernel's RS-485 mode (RTS raised while sending); ports without it "
                  "(pseudo-terminals, most USB adapters, which switch direction themselves) refuse."},
        {"delay-before", "--rs485: milliseconds RTS is raised before the first bit (0..100, default 0).", "MS"},
        {"delay-after", "--rs485: milliseconds RTS stays raised after the last bit (0..100, default 0).", "MS"},
        {"rts-toggle", "Raise RTS around each frame by hand, for RS-485 drivers wired to RTS on ports without the "
                       "kernel's mode."},
        {"json", "Machine output on standard output."},
        {{"c", "channel"}, "Channel 1..10, or all.", "CH"},
        {"no-verify", "set: do not read the value back."},
        {"interval", "watch, publish: milliseconds from one poll (publish: round) to the next (default 1000; 0: back "
                     "to back).", "MS", "1000"},
        {"count", "watch, publish: stop after N polls (publish: rounds) (default: until Ctrl-C).", "N", "0"},
        {"csv", "watch: also log to this CSV file.", "FILE"},
        {"format", "watch: each poll on standard output as csv, jsonl or influx instead of the table.", "FORMAT"},
        {"broker", "publish: the MQTT broker, mqtt://HOST[:PORT] (1883) or mqtts://HOST[:PORT] (8883).", "URL"},
        {"topic", "publish: the topic prefix (default trm4821).", "PREFIX", "trm4821"},
        {"ha-discovery", "publish: also Home Assistant's discovery messages."},
        {"cafile", "publish: mqtts: trust the CA certificates in this file instead of the system's.", "FILE"},
        {"username", "publish: the user name for the broker.", "NAME"},
        {"password-file", "publish: the broker's password, the first line of a file only its owner may read.",
         "FILE"},
        {"config", "publish: read these options from an INI file (name = value); the command line's win.", "FILE"},
        {"dry-run", "restore: print the writes it would make; send nothing."},
        {"channels-only", "restore: leave the communication settings alone."},
        {"keep-station", "restore: never write the station address."},
        {"bauds", "scan: the rates to try, all (the default) or a list such as 9600,19200.", "LIST", "all"},
        {"formats", "scan: the character formats to try, such as 8N1,8O2 (default: 8N1,8E1,8O1,8N2,8E2,8O2).",
         "LIST"},
        {"stations", "scan: ask these stations one by one at every format (1-247, 1,5,9) instead of station 0.",
         "RANGE"},
        {"all", "scan: try every format, not only up to the first where a module answered."},
        {"margin", "scan: milliseconds every probe waits on top of the reply's wire time, instead of the "
                   "search's own: 116 ms (a module answering within 100 ms behind a 16 ms adapter) until a module "
                   "answers, then its measured turnaround x 1.5 plus the adapter's latency.", "MS"},
    };
    p.addOptions(options);
    // The single declared positional; the parameter names and values after the command are also
    // collected by positionalArguments().
    p.addPositionalArgument(QStringLiteral("command"), QStringLiteral("ports, info, temps, get, set, watch, publish, restart, reset-comm, scan, backup, restore or diff"));
    // --help is handled here; any other parsing failure is bad input.
    if (!p.parse(markValues(app.arguments(), options))) {
        // The parser's message is printed after withoutControls, because it can quote words the
        // user typed.
        err << "trm4821-cli: " << withoutControls(p.errorText()) << Qt::endl;
        return ExitBadInput;
    }
    // Help is answered before the command is checked, so `--help` works with any command or none.
    if (p.isSet(QStringLiteral("help"))) {
        out << p.helpText();
        return ExitOk;
    }

    QStringList args;
    // The marks added by markValues are removed here, so commands see "-inf" and "-0.5" as typed.
    for (const QString& argument : p.positionalArguments())
        args << unmarked(argument);
    // value(0) gives an empty string when there are no positionals, which the first check below
    // reports.
    const QString command = args.value(0);
    try {
        if (command.isEmpty())
            throw Failure{QStringLiteral("no command; see --help")};
        // Runs before any option is read, so a stray option stops the command even when its own
        // checks would pass.
        refuseForeignOptions(p, options, command);
        // Only publish reaches this with --config; any other command was already refused at the
        // previous step, because only publish's row has config.
        if (command == QLatin1String("publish") && p.isSet(QStringLiteral("config"))) {
            // The file's settings go in before the command line's, which win as the later ones.
            QStringList valueOptions, flagOptions;
            // Collects the names a config file may set: the common options and publish's own,
            // minus help and config, split into value options and flags by whether a value name is
            // declared.
            for (const QCommandLineOption& option : options) {
                const QString name = option.names().last();
                if ((kCommonOptions.contains(name) || commandRow(command)->options.contains(name)) && name != QLatin1String("help")
                    && name != QLatin1String("config"))
                    (option.valueName().isEmpty() ? flagOptions : valueOptions) << name;
            }
            QString error;
            // configFileArguments yields the file's settings as command-line words, or nothing
            // with the reason in error.
            const auto fromFile = configFileArguments(valueOf(p, QStringLiteral("config")), valueOptions, flagOptions, &error);
            if (!fromFile)
                throw Failure{error};
            QStringList arguments = app.arguments();
            // The file's words go right after the program name, in file order. The typed words
            // then come later, and p.value returns their values.
            for (qsizetype i = 0; i < fromFile->size(); ++i)
                arguments.insert(1 + i, fromFile->at(i));
            // The combined list is marked and parsed again. The positionals in args come from the
            // first parse.
            if (!p.parse(markValues(arguments, options))) {
                err << "trm4821-cli: " << withoutControls(p.errorText()) << Qt::endl;
                return ExitBadInput;
            }
        }
        const bool json = p.isSet(QStringLiteral("json"));
        // ports needs neither a port nor a session, so it returns before any connection option is
        // read.
        if (command == QLatin1String("ports")) {
            if (args.size() > 1)
                throw Failure{QStringLiteral("ports takes no arguments")};
            return listPorts(out, json);
        }

        // A profile file is checked before the port is even needed; some of these need none.
        std::function<int(Session&)> profileRun;
        if (isProfileCommand(command)) {
            // This local `options` hides main's option list for the rest of this block only.
            const ProfileOptions options{p.isSet(QStringLiteral("dry-run")),
                                         {p.isSet(QStringLiteral("channels-only")), p.isSet(QStringLiteral("keep-station"))}};
            ProfileJob job = prepareProfileCommand(args, options, out, err);
            // An empty run means prepareProfileCommand has already finished or refused the
            // command; its status is the exit status, and no port is opened.
            if (!job.run)
                return job.status;
            profileRun = job.run;
        }

        Connection connection;
        connection.port = valueOf(p, QStringLiteral("port"));
        // Records whether any line-format option was typed, rather than only defaulted; scan uses
        // this to keep a typed format.
        connection.formatGiven = p.isSet(QStringLiteral("baud")) || p.isSet(QStringLiteral("parity"))
            || p.isSet(QStringLiteral("stop"));
        // The default "9600" is parsed even when --baud is absent, so this always sets a rate.
        connection.format.baud = intOption(p, QStringLiteral("baud"), 1, 4000000);
        // An unknown parity name gives no value and is refused.
        const std::optional<Parity> parity = LineFormat::parityFromName(valueOf(p, QStringLiteral("parity")));
        if (!parity)
            throw Failure{QStringLiteral("--parity takes none, odd or even, not %1")
                              .arg(quotedArgument(valueOf(p, QStringLiteral("parity"))))};
        connection.format.parity = *parity;
        // A PC port cannot send 1.5 stop bits.
        connection.format.stopBits = intOption(p, QStringLiteral("stop"), 1, 2) == 2 ? StopBits::Two : StopBits::One;
        // publish takes a list of stations, read with its other options.
        if (command != QLatin1String("publish"))
            connection.station = intOption(p, QStringLiteral("station"), 0, 255);
        connection.timeoutMs = intOption(p, QStringLiteral("timeout"), 1, 60000);
        connection.retries = intOption(p, QStringLiteral("retries"), 0, 100);
        connection.verbose = p.isSet(QStringLiteral("verbose"));
        connection.json = json;
        // Without --echo, connection.echo keeps the value the Connection type gives it.
        if (p.isSet(QStringLiteral("echo"))) {
            const QString mode = valueOf(p, QStringLiteral("echo"));
            // Lower-casing makes "AUTO" and "Off" valid. The index selects from the array below,
            // in the same order.
            const int which = QStringList{"auto", "on", "off"}.indexOf(mode.toLower());
            if (which < 0)
                throw Failure{QStringLiteral("--echo takes auto, on or off, not %1").arg(quotedArgument(mode))};
            connection.echo = std::array{EchoMode::Auto, EchoMode::On, EchoMode::Off}[which];
        }
        // Each delay is read only when typed, capped at kMaxRs485DelayMs, otherwise Rs485Delays
        // keeps its own value. Setting connection.rs485 is what switches the mode on.
        if (p.isSet(QStringLiteral("rs485"))) {
            Rs485Delays delays;
            if (p.isSet(QStringLiteral("delay-before")))
                delays.beforeSendMs = intOption(p, QStringLiteral("delay-before"), 0, kMaxRs485DelayMs);
            if (p.isSet(QStringLiteral("delay-after")))
                delays.afterSendMs = intOption(p, QStringLiteral("delay-after"), 0, kMaxRs485DelayMs);
            connection.rs485 = delays;
        } else if (p.isSet(QStringLiteral("delay-before")) || p.isSet(QStringLiteral("delay-after"))) {
            throw Failure{QStringLiteral("--delay-before and --delay-after go with --rs485")};
        }
        connection.rtsToggle = p.isSet(QStringLiteral("rts-toggle"));
        if (connection.rs485 && connection.rtsToggle)
            throw Failure{QStringLiteral("--rs485 and --rts-toggle both drive RTS: choose one")};
        // The port is checked after the other connection options, so an invalid option value is
        // reported before a missing port.
        if (connection.port.isEmpty())
            throw Failure{QStringLiteral("which port? give -p (see `trm4821-cli ports`)")};

        // Everything the command needs is checked before the port opens: bad input sends nothing.
        const ChannelChoice channels = channelChoice(p);
        // Filled by exactly one branch below and called once, after the Session opens.
        std::function<int(Session&)> run;
        // n counts the arguments after the command. args also holds the command, so `set NAME
        // VALUE` needs n = 2 and three entries.
        auto expectArguments = [&](int n, const QString& usage) {
            if (args.size() != n + 1)
                throw Failure{QStringLiteral("usage: trm4821-cli %1").arg(usage)};
        };
        // Profile commands checked their own arguments in prepareProfileCommand, so they skip
        // expectArguments.
        if (profileRun) {
            run = profileRun;
        } else if (command == QLatin1String("temps")) {
            expectArguments(0, QStringLiteral("temps"));
            run = readTemperatures;
        } else if (command == QLatin1String("info")) {
            expectArguments(0, QStringLiteral("info"));
            run = readInfo;
        } else if (command == QLatin1String("get")) {
            expectArguments(1, QStringLiteral("get NAME [-c CH|all]"));
            // Called only to validate the name and -c before the port opens; the block is looked
            // up again inside getParameter.
            parameterFor(args.at(1), channels);
            // args and channels are captured by reference; both outlive the call of run at the end
            // of this try block.
            run = [&](Session& s) { return getParameter(s, args.at(1), channels); };
        } else if (command == QLatin1String("set")) {
            expectArguments(2, QStringLiteral("set NAME VALUE [-c CH|all]"));
            const RegisterBlock& block = parameterFor(args.at(1), channels);
            // The text becomes the register value here, so a value out of range or not in the list
            // is refused before anything is sent.
            const ParameterValue value = parseParameter(block, args.at(2));
            if (!value.ok)
                throw Failure{value.error};
            const bool verify = !p.isSet(QStringLiteral("no-verify"));
            // value and verify are copied into the lambda; only the register word and the verify
            // flag are passed on.
            run = [&, value, verify](Session& s) { return setParameter(s, args.at(1), value.reg, channels, verify); };
        } else if (command == QLatin1String("watch")) {
            expectArguments(0, QStringLiteral("watch [--interval MS] [--count N] [--csv FILE]"));
            // 0 means polls back to back. For --count, the default 0 means until Ctrl-C, as the
            // help states.
            const int interval = intOption(p, QStringLiteral("interval"), 0, 86400000);
            const int count = intOption(p, QStringLiteral("count"), 0, 2000000000);
            // Empty when --csv is absent.
            const QString csv = valueOf(p, QStringLiteral("csv"));
            WatchFormat format = WatchFormat::Table;
            if (p.isSet(QStringLiteral("format"))) {
                const auto named = watchFormatNamed(valueOf(p, QStringLiteral("format")));
                if (!named)
                    throw Failure{QStringLiteral("--format takes csv, jsonl or influx, not %1")
                                      .arg(quotedArgument(valueOf(p, QStringLiteral("format"))))};
                // --json alone keeps the table format. It is refused only together with --format,
                // because both choose what standard output carries.
                if (json)
                    throw Failure{QStringLiteral("--json and --format both choose the output: give one")};
                format = *named;
            }
            // Every value is copied, so the lambda depends on no local of this branch.
            run = [interval, count, csv, format](Session& s) { return watchTemperatures(s, interval, count, csv, format); };
        } else if (command == QLatin1String("publish")) {
            expectArguments(0, QStringLiteral("publish --broker URL [-a STATIONS] [--topic PREFIX] [--interval MS] [--count N]"));
            PublishSettings settings;
            QString error;
            // Without -a the option's default "1" is parsed here as the station list.
            const auto stations = parseStations(valueOf(p, QStringLiteral("station")), &error);
            if (!stations)
                throw Failure{QStringLiteral("-a: ") + error};
            settings.stations = *stations;
            if (!p.isSet(QStringLiteral("broker")))
                throw Failure{QStringLiteral("which broker? give --broker mqtt://HOST[:PORT]")};
            const auto broker = parseBrokerAddress(valueOf(p, QStringLiteral("broker")), &error);
            if (!broker)
                throw Failure{error};
            settings.broker = *broker;
            settings.topicPrefix = valueOf(p, QStringLiteral("topic"));
            // An empty problem text means the prefix is accepted.
            if (const QString problem = topicPrefixProblem(settings.topicPrefix); !problem.isEmpty())
                throw Failure{QStringLiteral("--topic %1: %2").arg(quotedArgument(settings.topicPrefix), problem)};
            settings.intervalMs = intOption(p, QStringLiteral("interval"), 0, 86400000);
            settings.rounds = intOption(p, QStringLiteral("count"), 0, 2000000000);
            settings.discovery = p.isSet(QStringLiteral("ha-discovery"));
            settings.caFile = valueOf(p, QStringLiteral("cafile"));
            if (!settings.caFile.isEmpty() && !settings.broker.tls)
                throw Failure{QStringLiteral("--cafile is for TLS: give the broker as mqtts://")};
            settings.username = valueOf(p, QStringLiteral("username"));
            // readPassword returns nothing on an error, with the reason in error. A null string
            // inside means no password was found.
            const auto password = readPassword(valueOf(p, QStringLiteral("password-file")), &error);
            if (!password)
                throw Failure{error};
            // A password found with no user name is refused.
            if (!password->isNull() && settings.username.isEmpty())
                throw Failure{QStringLiteral("a password goes with a user name: give --username")};
            settings.password = *password;
            // settings is copied whole into the lambda.
            run = [settings](Session& s) { return publishTemperatures(s, settings); };
        } else if (command == QLatin1String("restart")) {
            expectArguments(0, QStringLiteral("restart"));
            run = restartModule;
        } else if (command == QLatin1String("reset-comm")) {
            expectArguments(0, QStringLiteral("reset-comm"));
            run = resetCommunication;
        } else if (command == QLatin1String("scan")) {
            expectArguments(0, QStringLiteral("scan [--bauds all|LIST] [--formats LIST] [--stations RANGE] [--all] [--margin MS]"));
            ScanOptionTexts texts;
            texts.bauds = valueOf(p, QStringLiteral("bauds"));
            texts.formats = valueOf(p, QStringLiteral("formats"));
            texts.stations = valueOf(p, QStringLiteral("stations"));
            texts.all = p.isSet(QStringLiteral("all"));
            if (p.isSet(QStringLiteral("margin")))
                texts.marginMs = intOption(p, QStringLiteral("margin"), 0, 10000);
            // A probe that meets silence is the rule here, not a fault to retry.
            texts.retries = p.isSet(QStringLiteral("retries")) ? connection.retries : 0;
            QString error;
            // scanSettings turns the raw texts into the search plan, or fails with the reason in
            // error.
            const auto settings = scanSettings(texts, &error);
            if (!settings)
                throw Failure{error};
            // The port opens at the first format tried; the search sets each format in turn. A remote
            // line has one format, set up on the gateway: its search asks stations only.
            if (!connection.formatGiven)
                connection.format = settings->formats.first();
            // Tells the search whether the user chose the rates or formats, as opposed to taking
            // the defaults.
            const bool formatsAsked = p.isSet(QStringLiteral("bauds")) || p.isSet(QStringLiteral("formats"));
            run = [settings, formatsAsked](Session& s) { return scanModules(s, *settings, formatsAsked); };
        } else {
            // Any command not matched above, including a typo, ends here before the port opens.
            throw Failure{QStringLiteral("no command %1; see --help").arg(quotedArgument(command))};
        }

        // The Session is built only after every check has passed, so each earlier refusal sent
        // nothing.
        Session session(connection, out, err);
        // When the port does not open, the Session's own status is the exit status.
        if (!session.open())
            return session.status();
        // The command's own return value becomes the exit status.
        return run(session);
    } catch (const Failure& failure) {
        // Every Failure prints its message after the program name and exits with ExitBadInput.
        err << "trm4821-cli: " << failure.message << Qt::endl;
        return ExitBadInput;
    }
}
