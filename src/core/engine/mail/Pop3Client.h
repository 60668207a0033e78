#pragma once

#include "engine/mail/MailConnection.h"

#include <QByteArray>
#include <QSet>
#include <QString>

class QIODevice;

// A POP3 client (RFC 1939) for one mailbox: USER and PASS, STAT, TOP, RETR,
// DELE, QUIT. Blocking, on the calling thread; failures throw TMailError.
// Messages are numbered from 1.
class TPop3Client {
public:
    TPop3Client(const TMailServer& server, QString login, QString password);
    ~TPop3Client();
    TPop3Client(const TPop3Client&) = delete;
    TPop3Client& operator=(const TPop3Client&) = delete;

    // Connects, reads the greeting and logs in when a login is set.
    void Connect();
    // The highest message number of the session: "STAT" counts no message
    // deleted in it, yet the numbers of the others stay until QUIT.
    int MessageCount();
    // Deleted in this session; it may no longer be read.
    bool IsDeleted(int index) const { return deleted_.contains(index); }
    // "TOP i 0": the header block of message i.
    QByteArray Headers(int index);
    // "RETR i" streamed, dot-unstuffed, into target. False (nothing written)
    // when the server does not answer "+OK".
    bool Retrieve(int index, QIODevice& target);
    // "DELE i": true on "+OK".
    bool Delete(int index);
    // "QUIT" and close; never throws. Deletions take effect only after it.
    void Disconnect();

private:
    QByteArray Command(const QByteArray& command, const QByteArray& shownAs = {});
    void ExpectOk(const QByteArray& answer, const QByteArray& shownAs);
    template <typename Sink> void ReadMultiLine(Sink&& sink);

    TMailConnection connection_;
    QString login_;
    QString password_;
    QSet<int> deleted_;
};
