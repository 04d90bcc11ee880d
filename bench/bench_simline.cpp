// SPDX-License-Identifier: GPL-3.0-or-later
// When the virtual module's reply reaches a master, on each line it offers and as each adapter it acts
// out hands it over: the median time from the request's write to the first byte and to the last, and
// the pieces the master's reads found, next to what the line should take (the module's 3.5 characters
// of silence before it takes a request up, except over Modbus TCP, whose header gives the length; its
// turnaround; the reply's wire time; and the adapter's latency timer when it has one).
// Usage: trm_bench_simline [--count N]   (N exchanges per row, default 50)

#include "codetables.h"
#include "framecodec.h"
#include "ptyend.h"
#include "tcpclient.h"
#include "virtualmodule.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <algorithm>
#include <cstdio>
#include <poll.h>
#include <unistd.h>

using namespace trm;

namespace {

constexpr int kTurnaroundMs = 3;

struct Timing {
    double firstMs = -1;
    double lastMs = -1;
    double pieces = -1;
};

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? -1 : values.at(values.size() / 2);
}

// Writes the request on fd and reads until `expected` bytes are in, `count` times.
Timing exchange(int fd, const QByteArray& request, qsizetype expected, int count)
{
    QList<double> first, last, pieces;
    for (int i = 0; i < count; ++i) {
        QElapsedTimer clock;
        clock.start();
        if (::write(fd, request.constData(), size_t(request.size())) != request.size())
            return {};
        QByteArray got;
        int reads = 0;
        while (got.size() < expected && clock.elapsed() < 2000) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            char chunk[512];
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n <= 0)
                break;
            if (got.isEmpty())
                first << clock.nsecsElapsed() / 1e6;
            got.append(chunk, n);
            ++reads;
        }
        if (got.size() != expected)
            return {};
        last << clock.nsecsElapsed() / 1e6;
        pieces << reads;
    }
    return {median(first), median(last), median(pieces)};
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int count = 50;
    const QStringList args = app.arguments();
    if (const qsizetype at = args.indexOf(QStringLiteral("--count")); at >= 0 && at + 1 < args.size())
        count = std::max(1, args.at(at + 1).toInt());

    const QByteArray rtuRequest = withCRC(QByteArray::fromHex("010300280001"));  // CH1, 7-byte reply
    const QByteArray tcpRequest = QByteArray::fromHex("000100000006010300280001"); // 11-byte reply
    std::printf("the virtual module's reply as a master receives it (turnaround %d ms), median of %d exchanges\n",
                kTurnaroundMs, count);
    std::printf("%-7s %-8s %-5s %7s %9s %9s %7s %9s\n", "baud", "line", "echo", "latency", "first ms", "last ms",
                "pieces", "model ms");
    for (const int rate : {9600, 115200}) {
        for (const QString line : {"pty", "rtu+tcp", "tcp"}) {
            for (const auto& [echo, latency] : {std::pair{false, 0}, {true, 0}, {false, 16}, {true, 16}}) {
                if (line == "tcp" && (echo || latency))
                    continue; // a gateway's line is its own
                SimOptions o;
                o.baudCode = *moduleBaudCode(rate);
                o.turnaroundMs = kTurnaroundMs;
                o.tcpListen = QStringLiteral("127.0.0.1:0");
                o.rtuTcpListen = QStringLiteral("127.0.0.1:0");
                o.echo = echo;
                o.adapterLatencyMs = latency;
                VirtualModule module(o);
                QString error;
                if (!module.start(&error)) {
                    std::fprintf(stderr, "the virtual module did not start: %s\n", qPrintable(error));
                    return 1;
                }
                PtyEnd pty;
                TcpClient client;
                int fd = -1;
                if (line == "pty" && pty.open(module.devicePath(), rate))
                    fd = pty.fd();
                else if (line != "pty" && client.connectTo(line == "tcp" ? module.tcpUrl() : module.rtuTcpUrl()))
                    fd = client.fd();
                if (fd < 0) {
                    std::fprintf(stderr, "no way to the module on %s\n", qPrintable(line));
                    return 1;
                }
                const QByteArray request = line == "tcp" ? tcpRequest : rtuRequest;
                const qsizetype replySize = line == "tcp" ? 11 : 7;
                const Timing t = exchange(fd, request, (echo ? request.size() : 0) + replySize, count);
                const double charMs = 10.0 * 1000 / rate;
                // Modbus TCP frames a request by its header, the others by the silence after it.
                const double silence = line == "tcp" ? 0 : std::max(2.0, 3.5 * charMs);
                const double model = silence + kTurnaroundMs + replySize * charMs + latency;
                std::printf("%-7d %-8s %-5s %7d %9.2f %9.2f %7.0f %9.2f\n", rate, qPrintable(line), echo ? "yes" : "no",
                            latency, t.firstMs, t.lastMs, t.pieces, model);
            }
        }
    }
    return 0;
}
