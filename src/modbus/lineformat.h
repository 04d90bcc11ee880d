// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A serial line's character format and rate: the one value every part of the tools describes a line
// with. Its wire time, its text ("9600 8O2"), and the conversions to and from the serial layer's codes
// and the command line's words live here, each as a table; the module's own codes for the same
// settings are in src/module/codetables.h.

#include <QString>
#include <QtGlobal>
#include <optional>

namespace trm {

// Modbus RTU sends 8 data bits; the type exists so that a character's length is computed, not assumed.
enum class DataBits : quint8 { Eight = 8 };
enum class Parity : quint8 { None, Odd, Even };
// A PC port cannot send 1.5 stop bits; the module can be set to them, so a format can hold them.
enum class StopBits : quint8 { One, OneAndHalf, Two };

struct LineFormat {
    int baud = 9600; // bit/s; a plain number, since any rate the serial layer knows may be asked for
    DataBits dataBits = DataBits::Eight;
    Parity parity = Parity::None;
    StopBits stopBits = StopBits::One;

    // Start bit, data bits, the parity bit where there is one, stop bits.
    double bitsPerCharacter() const;
    // Time on the wire of `bytes` characters, in milliseconds; 0 for a format without a rate.
    double wireMs(double bytes) const;

    // "8O2", "8N1.5"
    QString characterText() const;
    // "9600 8O2"
    QString text() const;
    // "none", "odd", "even": the command line's words.
    QString parityName() const;
    // "1", "1.5", "2"
    QString stopBitsText() const;

    // "9600 8O2", or "8O2" alone with the rate left 0; any letter case. nullopt for anything else.
    static std::optional<LineFormat> fromText(const QString& text);
    // The command line's --parity and --stop words; nullopt for a word the list does not hold.
    static std::optional<Parity> parityFromName(const QString& name);
    static std::optional<StopBits> stopBitsFromText(const QString& text);

    // The serial layer (seriallib.h): its baud code (-1 for a rate it has none for), and its line-mode
    // bits; nullopt where the layer has no code (1.5 stop bits).
    int serialBaudCode() const;
    std::optional<int> serialLineMode() const;
    // What the serial layer reports back; nullopt for codes it would not have given.
    static std::optional<LineFormat> fromSerial(int baudCode, int lineMode);
    // cComm::OpenComm's choices: stop bits 0 one, 1 two (-1: none it can set); parity 0 none, 1 odd, 2 even.
    int openStopBitChoice() const;
    int openParityChoice() const;

    bool operator==(const LineFormat&) const = default;
};

} // namespace trm
