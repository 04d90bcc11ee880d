// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Modbus RTU frame codec: CRC-16/MODBUS and the spaced hex text in which requests are written
// and frames are logged. Stateless; no widget dependency.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <stdexcept>

// A request text that is not hex text. Thrown rather than returned so that a malformed
// request cannot be sent by a caller that forgot to look.
class HexConversionError : public std::runtime_error {
public:
    explicit HexConversionError(const QString& piece);
    QString piece() const { return m_piece; }

private:
    QString m_piece;
};

// CRC over the first Nums bytes; bytes beyond are not read, so callers may reserve the two
// CRC places at the end of the array.
void GetCRC(const QByteArray& Data, qint16 Nums, quint8& crcL, quint8& crcH);

// True when the last two of the first Nums bytes are the CRC (low byte first) of the bytes before.
bool CheckCRC(const QByteArray& Data, qint16 Nums);

// "01 0A FA"; empty for an empty array.
QString GetHEXString(const QByteArray& bData);

// Throws HexConversionError for an empty piece, a non-hex character or a value above 0xFF.
QByteArray GetByteArrForHexString(const QString& inHexString, const QString& Delimiter);


// Payload plus its CRC, low byte first.
QByteArray withCRC(const QByteArray& payload);

// Register values travel high byte first. readWord reads the two bytes at `at` (the caller has
// checked that both exist); appendWord adds the low 16 bits of `value`.
quint16 readWord(const QByteArray& bytes, int at);
void appendWord(QByteArray& bytes, quint16 value);
