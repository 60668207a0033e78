#pragma once

#include <QByteArray>
#include <QString>

// Texts that 1C or a Windows peer reads or writes travel in a single-byte code
// page (the program setting CodePage, "CP1251" by default). Conversion goes
// through iconv; characters the code page lacks become "?", and bytes that are
// not valid in it become U+FFFD, so bad input never fails a job.
QByteArray EncodeText(const QString& text, const QByteArray& codePage);
QString DecodeText(const QByteArray& bytes, const QByteArray& codePage);
// True when iconv knows the code page name.
bool IsKnownCodePage(const QByteArray& codePage);
