#pragma once

#include "core/session/ProgramSession.h"

#include <QList>
#include <functional>

namespace testsupport {

// The fixture's real local session, except for what a test must set: the
// commands are noted and answered with `answer`, and the link is the one the
// test gives, as a window attached to a service that comes and goes sees it
// (no autostart choice, Close ends nothing). Everything else is the real
// program's.
class TStandInSession : public TProgramSession {
public:
    explicit TStandInSession(TProgramSession& real, TSessionLink link = TSessionLink::Local)
        : real_(real), link_(link)
    {
        for (auto signal : {&TProgramSession::RunStatesChanged, &TProgramSession::SettingsChanged,
                            &TProgramSession::SettingsWriting, &TProgramSession::ShowRequested})
            connect(&real_, signal, this, signal);
        connect(&real_, &TProgramSession::LineShown, this, &TProgramSession::LineShown);
        connect(&real_, &TProgramSession::RecordsChanged, this, &TProgramSession::RecordsChanged);
    }

    void SetLink(TSessionLink link)
    {
        link_ = link;
        Q_EMIT LinkChanged(link);
    }

    TSessionLink Link() const override { return link_; }
    TRecordStore& Records() override { return real_.Records(); }
    void RecordsSaved(TRecordKind kind) override { real_.RecordsSaved(kind); }
    TRunStates RunStates() const override { return real_.RunStates(); }
    void Run(const TSessionCommand& command, std::function<void(const TCommandAnswer&)> answered) override
    {
        commands << command;
        answered(answer);
    }
    const TProgramSettings& Settings() const override { return real_.Settings(); }
    void ChangeSettings(std::function<void(TProgramSettings&)> edit, std::function<void(const QString&)> done) override
    {
        real_.ChangeSettings(std::move(edit), std::move(done));
    }
    TAutostartState* Autostart() override { return link_ == TSessionLink::Local ? real_.Autostart() : nullptr; }
    bool Locked() const override { return real_.Locked(); }
    void SetLocked(bool locked) override { real_.SetLocked(locked); }
    void Close() override { ++closes; }

    QList<TSessionCommand> commands;
    TCommandAnswer answer;
    int closes = 0;

private:
    TProgramSession& real_;
    TSessionLink link_;
};

} // namespace testsupport
