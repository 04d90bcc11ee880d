// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The monitor box: a log the operator may also edit. Its text is kept with CR LF line ends;
// the widget shows each CR LF as a line break.

#include <QPlainTextEdit>

class MonitorBox : public QPlainTextEdit {
    Q_OBJECT
public:
    // Lines kept before the oldest are dropped, so that a day of polling cannot exhaust memory.
    static constexpr int kMaxLines = 100000;

    explicit MonitorBox(QWidget* parent = nullptr);

    // The text becomes its current text, then `text`, then CR LF; the caret goes to the end.
    // Only the end of the document is touched, so the cost does not grow with the text.
    void addText(const QString& text);
    // Replaces the whole text.
    void setMonitorText(const QString& text);
    // The text with CR LF line ends.
    QString monitorText() const;
};

// Monitor lines: the label, CR LF, then the frame as hex text.
QString sentFrameLine(const QByteArray& frame);
QString receivedFrameLine(const QByteArray& reply);
// A block that failed the CRC test or was too short to be a reply.
QString badFrameLine(const QByteArray& received);
// A block that is no reply for another reason than its CRC (an echo that differs from what was
// sent, a Modbus TCP header that cannot be), with the reason.
QString refusedFrameLine(const QString& reason, const QByteArray& received);
// Bytes that were waiting when a request went out: a late reply to something earlier, thrown away.
QString discardedFrameLine(const QByteArray& bytes);
// Nothing at all came back to a request.
QString noReplyLine();
// More came than the receive buffer holds (a burst of line noise); the rest was thrown away.
QString overflowLine(qint64 droppedBytes);
