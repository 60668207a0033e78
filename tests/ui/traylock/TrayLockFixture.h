#pragma once

#include "ScopedProgramFolder.h"
#include "TestSupport.h"
#include "core/program/TAppCore.h"
#include "core/session/LocalSession.h"
#include "ui/main/TMainForm.h"

#include <QObject>
#include <QStringList>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

class TAuthForm;

namespace testsupport {

// Answers the password prompt from inside its modal loop: each time the
// prompt opens, the next action runs on it (types, clicks). What the prompt
// showed when it opened, caption and preset field, is kept.
class PromptAnswers : public QObject {
public:
    explicit PromptAnswers(TAuthForm& prompt);
    void Add(std::function<void(TAuthForm&)> action);
    // Types text into the field (after clearing it) and clicks "Ок".
    void AddTyped(const QString& text);
    void AddCancel();

    QStringList captions;
    QStringList presets;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Answer();

    TAuthForm& prompt_;
    std::deque<std::function<void(TAuthForm&)>> actions_;
    int waits_ = 0;
};

// A real core in a program folder of the test's own and the real main
// window, shown; its tray told by the test whether the desktop has a tray.
class TrayLockTest : public SandboxTest {
protected:
    void SetUp() override;
    void TearDown() override;

    TMainForm& Open();
    // The tray icon added, on a desktop that has a tray while trayPresent_ is true.
    void AddTray(bool present);

    std::optional<TScopedProgramFolder> programFolder_;
    std::unique_ptr<TAppCore> core_;
    std::unique_ptr<TLocalSession> session_;
    std::unique_ptr<TMainForm> form_;
    bool trayPresent_ = false;
    QStringList errors_;
};

} // namespace testsupport
