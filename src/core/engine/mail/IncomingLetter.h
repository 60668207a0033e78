#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <memory>

// What the search needs of a letter: its decoded subject and its letter date.
struct TLetterHeaders {
    QString Subject;
    QDateTime Date;
};

// Reads a header block (as "TOP i 0" gives it). The subject is decoded from
// RFC 2047 in any charset; raw 8-bit text as UTF-8 when valid, else in
// codePage. The letter date follows LetterDate. Never throws: a block that is
// not a header at all gives an empty subject and today's midnight.
TLetterHeaders ParseLetterHeaders(const QByteArray& headers, const QByteArray& codePage);

// The letter date of a Date header value: the moment it names, in local time.
// A value without a date but with a time of day is that time today; a value
// that is missing or unreadable is today at midnight ("today" from Clock()).
QDateTime LetterDate(const QByteArray& dateHeader);

// A whole letter kept in a file (as RETR brought it). Parsing keeps the parts
// in the file, so big attachments are never held in memory. Not copyable.
class TIncomingLetter {
public:
    struct TPart {
        // A part with a file name, or one marked as an attachment.
        bool IsAttachment = false;
        // The name the letter gives, decoded (RFC 2231 and RFC 2047).
        QString FileName;
    };

    // Throws TMailError when the file cannot be opened or is not a letter.
    TIncomingLetter(const QString& path, const QByteArray& codePage);
    ~TIncomingLetter();
    TIncomingLetter(const TIncomingLetter&) = delete;
    TIncomingLetter& operator=(const TIncomingLetter&) = delete;

    const TLetterHeaders& Headers() const;
    // The parts in order, nested multiparts and forwarded letters flattened;
    // a letter that is one plain body has none, a letter that is one
    // attachment has that one.
    const QList<TPart>& Parts() const;
    // Decodes part index into target, written whole or not at all (a temporary
    // file renamed into place). Throws TMailError on a broken encoding or a
    // write failure.
    void SaveAttachment(int index, const QString& target) const;

private:
    struct TData;
    std::unique_ptr<TData> data_;
};
