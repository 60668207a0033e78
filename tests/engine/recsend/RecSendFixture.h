#pragma once

#include "RecordingJobHost.h"
#include "ScopedProgramFolder.h"
#include "TestSupport.h"
#include "core/storage/ExchangeSettings.h"

#include <QList>
#include <QStringList>
#include <memory>
#include <optional>

class TJobThread;

// Receive and send jobs run in-process on the recording host against onec-sim
// infobases in a sandbox that is also the program folder (TempFiles, Logs,
// the 1C key store).
class RecSendTest : public testsupport::SandboxTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // onec-sim <args>; gives its exit code, -1 when it did not end.
    int Sim(const QStringList& args);
    // onec-sim init <Path(folder)> <args>; fails the test when it fails.
    void InitInfobase(const QString& folder, const QStringList& args);
    // The infobase writes its outgoing data for codes, as the Configurator does on a send.
    void PeerSends(const QString& folder, const QString& codes);

    // An exchange of the infobase Path(folder) with the peer codes, local
    // transports both ways, saved; Edit() changes it.
    ExchangeSettings NewExchange(const QString& folder, const QString& baseCode) const;
    int Save(const ExchangeSettings& exchange);

    // Runs the job to its end (the job deletes itself).
    void Run(TJobThread* job);
    void Receive(int id, bool merged = false);
    void Send(int id, bool onlyReceived = false, bool merged = false);

    // The texts of the lines shown, without the time and the job's name.
    QStringList Texts() const;
    QStringList ErrorTexts() const;
    bool Wrote(const QString& text) const { return Texts().contains(text); }

    // The parameter files written so far, each as its lines, oldest first.
    QList<QStringList> ParameterFiles() const;
    // Lines of the infobase's onec-sim journal (one per Configurator run).
    QStringList Journal(const QString& folder) const;
    QString Store(const QString& folder) const;

    TMoment Stamp(int id, const QString& column);

    std::unique_ptr<testsupport::TRecordingJobHost> host_;
    QString lastOutput_;
    std::optional<testsupport::TScopedProgramFolder> programFolder_;
};

// Archive password shared by the simulated infobases and the exchanges.
inline const QString ZipPassword = QStringLiteral("Пароль1");
