// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How a port's line is driven, beyond its format: whether the adapter echoes what is sent, and who
// switches the RS-485 driver between sending and receiving. The window takes them from the
// settings store, one text per port (group "LineOptions", key "COMn"); the command line's own
// options override them.

#include "seriallib.h"

#include <QString>
#include <optional>

// Auto: the line is taken to echo once a reply begins with the request just sent.
enum class EchoMode { Auto, On, Off };

struct LineOptions {
    EchoMode echo = EchoMode::Auto;
    // The kernel's RS-485 mode with its delays; nullopt leaves the port as it is.
    std::optional<Rs485Delays> rs485;
    // RTS raised by hand around each frame, for ports without the kernel's mode.
    bool rtsToggle = false;
    bool operator==(const LineOptions&) const = default;
};

// Reads words separated by spaces or commas, in any order, each at most once, case ignored:
//   echo=auto|on|off          rs485 or rs485=on|off       rts-toggle or rts-toggle=on|off
//   delay-before=MS, delay-after=MS   RTS lead and hold in the RS-485 mode, 0..100 ms
// for example "echo=off rs485 delay-after=2". An empty text gives the defaults. A bad text gives
// nullopt, and *error says which word is wrong and why.
std::optional<LineOptions> parseLineOptions(const QString& text, QString* error = nullptr);

// The shortest text that reads back as these options; empty for the defaults.
QString lineOptionsText(const LineOptions& options);
