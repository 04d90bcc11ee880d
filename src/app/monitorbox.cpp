// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitorbox.h"

#include "framecodec.h"

#include <QTextCursor>

namespace {
// The widget holds paragraphs; a CR LF pair is one paragraph break.
QString toWidgetText(QString text)
{
    // "A\r\nB" becomes "A\nB"; a lone CR or LF is left as it is.
    return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}
}

MonitorBox::MonitorBox(QWidget* parent) : QPlainTextEdit(parent)
{
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Past kMaxLines paragraphs the oldest are removed; with undo off no history grows alongside
    // the text.
    setMaximumBlockCount(kMaxLines);
    setUndoRedoEnabled(false);
}

void MonitorBox::addText(const QString& text)
{
    // A separate cursor on the document's end, so the insertion does not depend on where the
    // operator left the caret; it is then made the widget's cursor.
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(toWidgetText(text + QStringLiteral("\r\n")));
    setTextCursor(cursor);
    ensureCursorVisible();
}

void MonitorBox::setMonitorText(const QString& text)
{
    setPlainText(toWidgetText(text));
}

QString MonitorBox::monitorText() const
{
    // Paragraphs come back joined by LF, so each becomes CR LF again; after addText the text
    // therefore ends with CR LF.
    return toPlainText().replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
}

namespace {
QString frameLine(const QString& label, const QByteArray& bytes)
{
    // The label and the hex text end up as two paragraphs in the widget.
    return label + QStringLiteral("\r\n") + GetHEXString(bytes);
}
}

QString sentFrameLine(const QByteArray& frame)
{
    return frameLine(MonitorBox::tr("发送: "), frame);
}

QString receivedFrameLine(const QByteArray& reply)
{
    return frameLine(MonitorBox::tr("接收: "), reply);
}

QString badFrameLine(const QByteArray& received)
{
    return frameLine(MonitorBox::tr("接收 (校验错误): "), received);
}

QString refusedFrameLine(const QString& reason, const QByteArray& received)
{
    // The reason is placed inside the translated label, so a translation decides where it appears.
    return frameLine(MonitorBox::tr("接收 (%1): ").arg(reason), received);
}

QString discardedFrameLine(const QByteArray& bytes)
{
    return frameLine(MonitorBox::tr("丢弃 (发送前已在线路上): "), bytes);
}

QString noReplyLine()
{
    return MonitorBox::tr("无应答");
}

QString overflowLine(qint64 droppedBytes)
{
    return MonitorBox::tr("接收溢出，丢弃 %1 字节").arg(droppedBytes);
}
