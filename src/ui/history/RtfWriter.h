#pragma once

#include <QByteArray>

class QTextDocument;

// The document as rich text (RTF): every line a paragraph, with the colours
// and the bold of its text kept, so that a saved history shows its errors in
// bold red in any word processor. Characters beyond ASCII are written as
// Unicode escapes, which every RTF reader since 1997 understands.
QByteArray DocumentRtf(const QTextDocument& document);
