#pragma once
// Decoding of a reply that passed the CRC test: a pure function of the reply, the request code in
// CmdType, the request last sent and the input type shown. The window applies what comes out.

#include <QByteArray>
#include <QList>
#include <QLocale>
#include <QString>
#include <QtGlobal>

namespace trm {

// What a reply has to match: the request as it went out (station, function, registers asked for).
struct SentRequest {
    bool known = false;
    quint8 station = 0;
    quint8 function = 0;
    quint16 count = 0; // registers read or written; 1 for a single write
};

// The request behind the bytes of a request (with or without its CRC); unknown when too short.
SentRequest sentRequestOf(const QByteArray& request);

struct FieldUpdate {
    enum Kind { SetText, SelectPosition };
    Kind kind = SetText;
    QString object; // object name of the control
    QString text;
    int position = -1;

    bool operator==(const FieldUpdate&) const = default;
};

struct DecodedReply {
    bool decoded = false;      // the reply answered the request and its request code was decoded
    QList<FieldUpdate> updates;
    QString message;           // a message box to show before the reply is logged
    QString monitorLine;       // an extra monitor line (exception replies)
};

// Text of the temperature error marker.
inline const QString kErrorMarkerText = QStringLiteral("错误");
inline const QString kResetDoneText = QStringLiteral("复位成功");

// "非法数据值" for exception code 03, and the other standard meanings.
QString exceptionMeaning(quint8 exceptionCode);

// inputTypePosition: the position IN_Type shows, -1 for none.
DecodedReply decodeReply(const QByteArray& reply, qint32 requestCode, const SentRequest& sent,
                         int inputTypePosition, const QLocale& locale = QLocale());

// The position bt shows for a module baud code: 43000 and 56000 cannot be used by the PC side.
int shownBaudPosition(int position);

} // namespace trm
