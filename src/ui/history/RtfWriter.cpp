#include "ui/history/RtfWriter.h"

#include <QColor>
#include <QList>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>

namespace {

void AppendEscaped(QByteArray& out, const QString& text)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == '\\' || u == '{' || u == '}') {
            out += '\\';
            out += char(u);
        } else if (u == '\t') {
            out += "\\tab ";
        } else if (u >= 0x20 && u < 0x80) {
            out += char(u);
        } else if (u < 0x20) {
            // Control characters of a peer's text carry no meaning in the file.
            out += ' ';
        } else {
            // \uN takes a signed 16-bit number; "?" is what readers without Unicode show.
            out += "\\u" + QByteArray::number(int(qint16(u))) + '?';
        }
    }
}

// Indexes start at 1, because the table opens with an empty entry 0 for the default colour. If
// black comes first and red second, they get 1 and 2.
int ColourIndex(QList<QColor>& table, const QColor& colour)
{
    const qsizetype at = table.indexOf(colour);
    if (at >= 0)
        return int(at) + 1;
    table.append(colour);
    return int(table.size());
}

} // namespace

QByteArray DocumentRtf(const QTextDocument& document)
{
    QList<QColor> colours;
    QByteArray body;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid())
                continue;
            const QTextCharFormat format = fragment.charFormat();
            const QColor colour = format.foreground().style() == Qt::NoBrush ? QColor(Qt::black)
                                                                             : format.foreground().color();
            // The braces keep colour and bold inside this fragment.
            body += "{\\cf" + QByteArray::number(ColourIndex(colours, colour));
            if (format.fontWeight() >= QFont::Bold)
                body += "\\b";
            // This space ends the control word and is not part of the text.
            body += ' ';
            AppendEscaped(body, fragment.text());
            body += '}';
        }
        body += "\\par\r\n";
    }
    QByteArray out = "{\\rtf1\\ansi\\ansicpg1251\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset204 Arial;}}\r\n{\\colortbl ;";
    for (const QColor& c : colours)
        out += "\\red" + QByteArray::number(c.red()) + "\\green" + QByteArray::number(c.green()) + "\\blue" +
               QByteArray::number(c.blue()) + ';';
    out += "}\r\n\\f0\\fs20\r\n" + body + "}\r\n";
    return out;
}
