#pragma once

#include "core/engine/ftp/FtpControlConnection.h"
#include "core/engine/ftp/FtpSettings.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class TFtpDataChannel;

// What the server says of a remote file: whether it is there and, when the
// server told it, its size in bytes.
struct TFtpRemoteFile {
    bool exists = false;
    std::optional<qint64> size;
};

// A blocking FTP client for one session on the calling thread: connect and
// log in (with the proxy dialogue of the settings), list, download, upload,
// delete, disconnect. Every failure throws TFtpError; a command the server
// refuses carries the server's reply.
class TFtpClient {
public:
    explicit TFtpClient(const TFtpSettings& settings);
    ~TFtpClient();
    TFtpClient(const TFtpClient&) = delete;
    TFtpClient& operator=(const TFtpClient&) = delete;

    // Connects, logs in and selects the image type; with TLS set, secures the
    // control connection before the login and the data connections after it.
    void Connect();
    bool Connected() const;

    // "LIST " + path, as lines of text (empty lines dropped). A server that
    // ends an empty listing with 450 or 550 (ProFTPD) gives no lines.
    QStringList List(const QString& path);
    // Whether the server has a file under `remote`, and its size, asked the
    // same way of every server: MLST or SIZE where the server offers them
    // (they take the path as it is, spaces and all), else the listing. A 550
    // answer, or an empty listing, means there is none; any other refusal
    // throws.
    TFtpRemoteFile FindFile(const QString& remote);
    // Downloads into a temporary file beside `local`, which replaces `local`
    // only after the server confirmed the complete transfer, the data is on
    // disk and, when `expectedSize` is given, it has that size: a server that
    // closes the data connection early and still reports success leaves the
    // old `local` as it was and throws.
    void Download(const QString& remote, const QString& local, std::optional<qint64> expectedSize = std::nullopt);
    // Stores `local` under `remote`, replacing it.
    void Upload(const QString& local, const QString& remote);
    void Delete(const QString& remote);
    // Whether the server has the folder: CWD into it and back to the current
    // one (PWD). A 550 answer means there is none; any other refusal throws.
    bool HasFolder(const QString& path);
    // QUIT when the session is still sound, then closes without waiting for
    // the answer. Never throws.
    void Disconnect();

    // Limit on a listing held in memory.
    static constexpr qint64 kMaxListingSize = 16 << 20;
    // An upload reads its file in pieces of this size: on loopback and fast
    // links sending such pieces keeps up with the server, where sendfile()
    // of large runs did not (measured against vsftpd and curl).
    static constexpr qint64 kUploadPieceSize = 256 << 10;

private:
    void RequireConnected() const;
    void LearnFeatures();
    std::unique_ptr<TFtpDataChannel> OpenDataChannel();
    void StartTransfer(const QString& command, TFtpDataChannel& data);
    // The server's final reply to a transfer; a refusal throws.
    TFtpReply FinalReply();
    void FinishTransfer(TFtpDataChannel& data);
    [[noreturn]] void AbortTransfer(TFtpDataChannel& data, const QString& message);

    TFtpSettings settings_;
    TFtpControlConnection control_;
    bool loggedIn_ = false;
    bool featuresKnown_ = false;
    bool useEpsv_ = false;
    bool useMlst_ = false;
    bool useSize_ = false;
    // Set when the transfer command already got its final reply (a server
    // that answers 226 without a 150 first).
    bool transferReplied_ = false;
};
