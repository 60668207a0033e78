#pragma once

#include "engine/ftp/FtpControlConnection.h"
#include "engine/ftp/FtpSettings.h"

#include <QString>
#include <QStringList>
#include <memory>

class TFtpDataChannel;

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

    // Connects, logs in and selects the image type.
    void Connect();
    bool Connected() const;

    // "LIST " + path, as lines of text (empty lines dropped).
    QStringList List(const QString& path);
    // Downloads into a temporary file beside `local`, which replaces `local`
    // only after the server confirmed the complete transfer and the data is
    // on disk.
    void Download(const QString& remote, const QString& local);
    // Stores `local` under `remote`, replacing it.
    void Upload(const QString& local, const QString& remote);
    void Delete(const QString& remote);
    // QUIT when the session is still sound, then closes. Never throws.
    void Disconnect();

    // Limit on a listing held in memory.
    static constexpr qint64 kMaxListingSize = 16 << 20;

private:
    void RequireConnected() const;
    std::unique_ptr<TFtpDataChannel> OpenDataChannel();
    void StartTransfer(const QString& command, TFtpDataChannel& data);
    void FinishTransfer(TFtpDataChannel& data);
    [[noreturn]] void AbortTransfer(TFtpDataChannel& data, const QString& message);

    TFtpSettings settings_;
    TFtpControlConnection control_;
    bool loggedIn_ = false;
    bool featuresKnown_ = false;
    bool useEpsv_ = false;
    // Set when the transfer command already got its final reply (a server
    // that answers 226 without a 150 first).
    bool transferReplied_ = false;
};
