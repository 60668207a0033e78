#pragma once

#include "core/session/DatabaseRecordStore.h"
#include "core/session/ProgramSession.h"

class TAppCore;

// The session of a desktop instance's own window: everything goes straight
// to this process's core.
class TLocalSession : public TProgramSession {
    Q_OBJECT
public:
    // From now on the window shows the history, so it is no longer echoed to
    // standard output. A tray click sent by another start ($0401) asks for
    // the window, as ShowWindowRequested does.
    explicit TLocalSession(TAppCore& core, QObject* parent = nullptr);

    TSessionLink Link() const override { return TSessionLink::Local; }
    TRecordStore& Records() override { return records_; }
    void RecordsSaved(TRecordKind kind) override;
    TRunStates RunStates() const override;
    void Run(const TSessionCommand& command, std::function<void(const TCommandAnswer&)> answered) override;
    const TProgramSettings& Settings() const override;
    // The live settings are edited in place, as the jobs read them; the
    // file gets them when the program writes its settings. SettingsChanged
    // follows every change, this window's or another's, and a reading of
    // the file again.
    void ChangeSettings(std::function<void(TProgramSettings&)> edit,
                        std::function<void(const QString& error)> done) override;
    TAutostartState* Autostart() override;
    bool Locked() const override;
    void SetLocked(bool locked) override;
    // Posts the program's close, which ends the run and writes the settings.
    void Close() override;

private:
    TAppCore& core_;
    TDatabaseRecordStore records_;
};
