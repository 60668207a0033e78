#pragma once

#include "core/session/AttachProtocol.h"
#include "core/session/DatabaseRecordStore.h"
#include "core/session/HistoryBacklog.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <list>
#include <memory>

class TAppCore;
class QLocalSocket;

// The running instance's side of attached windows, on the main thread where
// the core lives: each window hears the hello, the program settings, the run
// states and the day's history, then every change as it happens, and hands
// its commands, saved records and settings changes to the core, and its
// record requests to the core's settings database. Pushes never
// wait for a window: what a window has not taken yet waits in its socket's
// buffer, and a window that falls too far behind is dropped (it attaches
// again and shows the history from where it stopped).
class TAttachServer : public QObject {
    Q_OBJECT
public:
    // What one window may leave unread before it is dropped: several times a
    // whole day's history.
    static constexpr qint64 kMaxUnsent = 64 * 1024 * 1024;
    // The day's history goes out in messages of this many lines.
    static constexpr int kLinesPerMessage = 500;

    TAttachServer(TAppCore& core, const QString& programFolder, QObject* parent = nullptr);
    ~TAttachServer() override;

    // Serves a connection the channel handed over (its descriptor is ours
    // now). Callable from any thread.
    void AddClient(int descriptor);
    int ClientCount() const { return int(clients_.size()); }

private:
    struct TClient;
    void Serve(int descriptor);
    void Read(TClient& client);
    // False when the message does not belong to the protocol.
    bool Handle(TClient& client, const QCborMap& message);
    void Send(TClient& client, const QCborMap& message);
    void Broadcast(const QCborMap& message);
    void Drop(TClient& client);
    QCborMap Hello() const;
    QCborMap SettingsMessage() const;

    TAppCore& core_;
    TDatabaseRecordStore records_;
    QString programFolder_;
    QString instance_;
    THistoryBacklog backlog_;
    std::list<std::unique_ptr<TClient>> clients_;
};
