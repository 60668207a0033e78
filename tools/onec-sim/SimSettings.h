#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The simulator's own settings, kept in the infobase folder as "onec-sim.ini"
// (UTF-8). They say which node this infobase is, where each peer's exchange
// files lie and what to simulate.
//
//   [Infobase]  Code=CB  ZipPassword=...  CodePage=CP1251
//   [Peers]     Codes=0A, 0B
//   [Peer_0A]   ReadFile=...  WriteFile=...   (default PC/0A1.zip, CP/0A0.zip;
//                                              relative to the infobase folder)
//   [Simulate]  ExitCode=  NoLog=  Hang=  WorkSeconds=  MdEntry=
//               UploadError=  DownloadError=  UnloadError=
//   [Users]     LeaveAfter=  IgnoreStopFile=      (for "onec-sim users")
inline constexpr const char* SimSettingsFileName = "onec-sim.ini";

struct TSimPeer {
    QString code;
    QString readFile;  // absolute
    QString writeFile; // absolute
};

struct TSimSettings {
    QString folder;
    QString code;
    QString zipPassword;
    QByteArray codePage = "CP1251";
    QList<TSimPeer> peers;

    bool forceExitCode = false;
    int exitCode = 0;
    bool noLog = false;
    bool hang = false;
    int workSeconds = 0;
    bool mdEntry = false;
    QString uploadError;
    QString downloadError;
    QString unloadError;

    // Missing settings file: defaults (no code, no peers).
    static TSimSettings Load(const QString& folder);
    const TSimPeer* Peer(const QString& code) const;
};

// "a, b ,c" -> {"a", "b", "c"}; empty pieces dropped.
QStringList SplitCodes(const QString& text);
