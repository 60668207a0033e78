#pragma once

#include <QDateTime>
#include <QString>

// The letter that carries an archive: one sender, one recipient, a subject,
// a date, an empty text and the file attached under its own name.
struct TOutgoingLetter {
    QString Sender;
    QString Recipient;
    QString Subject;
    QDateTime Date;
    QString AttachmentPath;
};

// Writes the letter as MIME (multipart/mixed, the subject and the file name
// encoded when not ASCII, the file in base64 streamed from disk) with CR LF
// line ends into path. Throws TMailError.
void WriteOutgoingLetter(const TOutgoingLetter& letter, const QString& path);
