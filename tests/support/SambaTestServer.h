#pragma once

#include "TestSupport.h"

#include <QMap>
#include <QString>
#include <memory>
#include <vector>

// Debian's Samba (smbd 4.17) started by a test on 127.0.0.1 with a private
// configuration, port and databases in a folder of the test, guest access to
// the shares given; and clients of it (smbclient) that hold a file open for as
// long as they live. smbstatus of this server is reached through a small
// "smbstatus" in binFolder() that adds the private configuration, for putting
// in front of the PATH.
namespace testsupport {

class TSambaTestServer {
public:
    // Empty when smbd, smbclient and smbstatus are there and the test runs as
    // root (smbstatus reads Samba's databases only as root); else why not.
    static QString Missing();

    // shares: name -> folder. False with error when it does not come up.
    bool Start(const QString& folder, const QMap<QString, QString>& shares, QString& error);
    quint16 Port() const { return port_; }
    QString Configuration() const { return folder_ + QStringLiteral("/smb.conf"); }
    QString BinFolder() const { return folder_ + QStringLiteral("/bin"); }

    // A client that opens share/path and keeps it open; false when it could not.
    bool HoldOpen(const QString& share, const QString& path, QString& error);
    // The clients, in the order started.
    ChildProcess& Client(int index) { return *clients_[size_t(index)]; }

private:
    QString folder_;
    quint16 port_ = 0;
    ChildProcess server_;
    std::vector<std::unique_ptr<ChildProcess>> clients_;
};

} // namespace testsupport
