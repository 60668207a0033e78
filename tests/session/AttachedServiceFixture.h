#pragma once

#include "LineRecorder.h"
#include "ProgramHome.h"
#include "TestSupport.h"
#include "core/session/AttachedSession.h"

#include <QList>
#include <QStringList>
#include <memory>

// What an attached window hears, kept for the test to look at.
struct TSessionRecorder {
    explicit TSessionRecorder(TProgramSession& session);
    bool Heard(const QString& text) const;

    testsupport::TLineRecorder lines;
    QList<TSessionLink> links;
    QList<TRecordKind> records;
};

// The real program in service mode beside the test, and windows attached to
// it in the test's own process. The "1C" notes who started it, sleeps two
// seconds and leaves no log, so a send runs for that time and then fails.
class AttachedServiceTest : public testsupport::SandboxTest {
protected:
    void SetUp() override;

    int AddExchange(const QString& name);
    // The environment of the service's and the other starts' processes.
    QStringList Environment(const QStringList& more = {}) const;
    // Returns once the service's start-up is over and it serves windows.
    void StartService(const QStringList& environment = {});
    void StopService();
    QString Channel() const;
    // The command handed over and its answer waited for.
    TCommandAnswer RunAndWait(TProgramSession& session, const TSessionCommand& command);

    QString home_;
    QString oneC_;
    int exchangeId_ = 0;
    std::unique_ptr<testsupport::TRunningProgram> service_;
};
