#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

// The letter that carries an archive: one sender, its recipients, a subject,
// a date, an empty text and the file attached under its own name.
struct TOutgoingLetter {
    QString Sender;
    QStringList Recipients;
    QString Subject;
    QDateTime Date;
    QString AttachmentPath;
};

// Writes the letter as MIME (multipart/mixed, the subject encoded when not
// ASCII, the file in base64 streamed from disk) with CR LF line ends into
// path. A file name that is not ASCII is written in every form readers know:
// RFC 2047 words in name= and filename= and the RFC 2231 filename*=, all
// UTF-8. Throws TMailError.
void WriteOutgoingLetter(const TOutgoingLetter& letter, const QString& path);
