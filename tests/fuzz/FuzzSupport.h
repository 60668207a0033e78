#pragma once
// Shared pieces of the fuzz targets: the Qt application object some parsers
// need, scratch files for parsers that read a file, and a loopback server
// that plays a fuzzed byte stream to a real protocol client.
#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <thread>

// Creates the QCoreApplication once (call from LLVMFuzzerInitialize).
void InitFuzzApplication(int* argc, char*** argv);

// A private folder for the process, removed at exit.
QString FuzzScratchFolder();

// Writes data to a file below the scratch folder and returns its path.
QString WriteScratchFile(const QString& name, const QByteArray& data);

inline QByteArray FuzzBytes(const uint8_t* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

// A server on 127.0.0.1 for one connection: it sends `replies` at once, then
// ends its side and reads what the client says until the client closes. When
// the client names an active-mode data port ("PORT h1,h2,h3,h4,p1,p2") the
// server connects to it on loopback and sends `data` there. All servers of a
// run share one listening port chosen by the system; the destructor waits for
// the connection to end.
class TScriptedServer {
public:
    TScriptedServer(QByteArray replies, QByteArray data = {});
    ~TScriptedServer();
    TScriptedServer(const TScriptedServer&) = delete;
    TScriptedServer& operator=(const TScriptedServer&) = delete;
    quint16 Port() const { return port_; }

private:
    void Serve();
    void SendData(const QByteArray& portCommand);
    int listener_ = -1;
    quint16 port_ = 0;
    QByteArray replies_;
    QByteArray data_;
    std::thread thread_;
};
