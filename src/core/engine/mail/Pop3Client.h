#pragma once

#include "core/engine/mail/MailConnection.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <functional>

class QIODevice;

// A POP3 client (RFC 1939) for one mailbox: STLS (RFC 2595) when the server
// asks for the upgrade, USER and PASS, STAT, LIST, TOP, RETR, DELE, QUIT.
// Blocking, on the calling thread; failures throw TMailError. Messages are
// numbered from 1.
class TPop3Client {
public:
    TPop3Client(const TMailServer& server, QString login, QString password);
    ~TPop3Client();
    TPop3Client(const TPop3Client&) = delete;
    TPop3Client& operator=(const TPop3Client&) = delete;

    // Connects, reads the greeting, upgrades to TLS when asked to and logs in
    // when a login is set.
    void Connect();
    // The highest message number of the session: "STAT" counts no message
    // deleted in it, yet the numbers of the others stay until QUIT.
    int MessageCount();
    // False once the connection was dropped (a download cut off).
    bool IsConnected() const { return connection_.IsOpen(); }
    // Deleted in this session; it may no longer be read.
    bool IsDeleted(int index) const { return deleted_.contains(index); }
    // "TOP i 0": the header block of message i.
    QByteArray Headers(int index);
    // "LIST i": the size the server gives for message i; -1 when it gives none.
    qint64 Size(int index);
    // Called before each write with the bytes the letter will then have
    // taken; it throws TMailError to stop the download.
    using TWriteGuard = std::function<void(qint64 total)>;
    // "RETR i" streamed, dot-unstuffed, into target. False (nothing written)
    // when the server does not answer "+OK". A failure while the letter
    // arrives (the guard's too) drops the connection without QUIT: the
    // session's deletions are then not carried out.
    bool Retrieve(int index, QIODevice& target, const TWriteGuard& guard = {});
    // "DELE i": true on "+OK".
    bool Delete(int index);
    // "QUIT" and close; never throws. Deletions take effect only after it.
    void Disconnect();

private:
    QByteArray Command(const QByteArray& command, const QByteArray& shownAs = {});
    void ExpectOk(const QByteArray& answer, const QByteArray& shownAs);
    template <typename Sink> void ReadMultiLine(Sink&& sink);
    void ReadLetter(QIODevice& target, const TWriteGuard& guard);

    TMailConnection connection_;
    QString login_;
    QString password_;
    QSet<int> deleted_;
};
