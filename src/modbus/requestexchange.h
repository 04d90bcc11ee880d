#pragma once
// The one path every request and reply takes: request text -> frame with CRC -> port, and the
// reply timer that waits for the line to stay quiet before a reply is handed on for decoding.

#include <QByteArray>
#include <QObject>
#include <QString>

class cComm;
class QTimer;

// Monitor lines: the label, CR LF, then the frame as hex text.
QString sentFrameLine(const QByteArray& frame);
QString receivedFrameLine(const QByteArray& reply);

class RequestExchange : public QObject {
    Q_OBJECT
public:
    enum class Outcome {
        Sent,          // every byte written
        PortClosed,    // nothing written
        MalformedText, // the request text is not hex text; nothing written
        WriteFailed,   // the port refused the write or took only part of it
    };

    static constexpr int kReplyDelayMs = 300;

    // Both objects must outlive the exchange. The timer becomes the reply timer: 300 ms, stopped.
    RequestExchange(cComm& comm, QTimer& replyTimer, QObject* parent = nullptr);

    // Builds the frame (text bytes plus CRC) and writes it when the port is open. The frame built
    // is left in *frame whenever the text converted, written or not.
    Outcome send(const QString& requestText, QByteArray* frame = nullptr);

signals:
    // The reply timer ran out: the bytes gathered so far are one reply.
    void replyDue();

private:
    void restartReplyTimer();
    void replyTimerFired();

    cComm& m_comm;
    QTimer& m_replyTimer;
};
