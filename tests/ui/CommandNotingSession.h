#pragma once

#include "session/ProgramSession.h"

#include <QList>
#include <functional>

namespace testsupport {

// The fixture's real session, except that commands are only noted: which
// command a row makes is the question here, not what the program does with it.
class TCommandNotingSession : public TProgramSession {
public:
    explicit TCommandNotingSession(TProgramSession& real) : real_(real) {}
    TSessionLink Link() const override { return real_.Link(); }
    TSettingsDatabase& Database() override { return real_.Database(); }
    void RecordsSaved(TRecordKind kind) override { real_.RecordsSaved(kind); }
    TRunStates RunStates() const override { return real_.RunStates(); }
    void Run(const TSessionCommand& command, std::function<void(const TCommandAnswer&)> answered) override
    {
        commands << command;
        answered(TCommandAnswer{});
    }
    const TProgramSettings& Settings() const override { return real_.Settings(); }
    void ChangeSettings(std::function<void(TProgramSettings&)> edit, std::function<void(const QString&)> done) override
    {
        real_.ChangeSettings(std::move(edit), std::move(done));
    }
    bool Locked() const override { return real_.Locked(); }
    void SetLocked(bool locked) override { real_.SetLocked(locked); }
    void Close() override {}
    QList<TSessionCommand> commands;

private:
    TProgramSession& real_;
};

} // namespace testsupport
