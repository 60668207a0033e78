#pragma once

#include "TestSupport.h"
#include "core/storage/ExchangeSettings.h"
#include "core/storage/Moment.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <sys/types.h>

// The real program in a home of the test's own (QUORVANDEL_HOME, a runtime
// folder and a session of its own), against onec-sim infobases in the
// sandbox: started headless, it is told by a second start to receive or send
// and to end afterwards; the results are read from the database, the history
// files and the infobases.
class EndToEndTest : public testsupport::SandboxTest {
protected:
    static inline const QString Password = QStringLiteral("Пароль1");

    void SetUp() override;

    // onec-sim <args>; fails the test when it fails.
    void Sim(const QStringList& args);
    // What the peer's Configurator does on its side of the exchange, e.g.
    // direction "WriteTo=0A" or "ReadFrom=*".
    void PeerRuns(const QString& folder, const QString& direction);

    // Writes the exchange through the storage API (the program not running)
    // and gives its id.
    int AddExchange(const ExchangeSettings& e);
    void UpdateExchange(int id, const ExchangeSettings& e);
    ExchangeSettings Settings(int id);
    TMoment Stamp(int id, const QString& column);

    // Starts the program headless and waits until its command channel answers;
    // a launcher (e.g. setpriv with its options) runs it when given.
    void StartProgram(const QStringList& launcher = {});
    // A second start hands the command over; the first carries it out and ends.
    void Command(const QStringList& args);
    // A second start hands the command over; the first goes on running.
    void HandOver(const QStringList& args);
    // Kills the program (SIGKILL) and the Configurator runs it left behind on
    // the infobase, as a power cut would end them.
    void KillProgramAndItsConfigurator(const QString& infobase);
    // Kills the program alone (SIGKILL): its Configurator runs go on.
    void KillProgram();
    // The onec-sim Configurator runs (batch mode) working the infobase.
    QList<pid_t> ConfiguratorsOn(const QString& infobase) const;
    // StartProgram, then Command: one job of the exchange, e.g. RunJob("/READ", id).
    void RunJob(const QString& command, int id);

    // Today's history files, as one text.
    QString History() const;
    // The records an onec-sim infobase holds.
    QString Store(const QString& folder) const;

    QString home_;
    std::unique_ptr<testsupport::ChildProcess> program_;

private:
    QStringList Environment() const;
};
