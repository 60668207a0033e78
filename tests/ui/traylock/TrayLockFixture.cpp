/*
 * Scripts the answers to a password prompt and builds the core, session and main window that each
 * tray test runs on. A Show event on the prompt records what it displays, then a timer leads to
 * Answer, which runs the oldest queued action. An action must be queued before its opening is
 * answered, and Open must come before AddTray, which uses the window made there.
 */
#include "TrayLockFixture.h"

#include "ui/common/Dialogs.h"
#include "ui/dialogs/TAuthForm.h"
#include "ui/tray/TTrayIcon.h"

#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace testsupport {

PromptAnswers::PromptAnswers(TAuthForm& prompt) : prompt_(prompt)
{
    prompt_.installEventFilter(this);
}

void PromptAnswers::Add(std::function<void(TAuthForm&)> action)
{
    actions_.push_back(std::move(action));
}

void PromptAnswers::AddTyped(const QString& text)
{
    Add([text](TAuthForm& prompt) {
        QLineEdit& field = prompt.PasswordField();
        field.selectAll();
        QTest::keyClick(&field, Qt::Key_Delete);
        // Key by key, Cyrillic too (keyClicks knows ASCII only).
        for (const QChar c : text) {
            QTest::sendKeyEvent(QTest::Press, &field, Qt::Key_unknown, QString(c), Qt::NoModifier);
            QTest::sendKeyEvent(QTest::Release, &field, Qt::Key_unknown, QString(c), Qt::NoModifier);
        }
        QTest::mouseClick(&prompt.OkButton(), Qt::LeftButton);
    });
}

void PromptAnswers::AddCancel()
{
    Add([](TAuthForm& prompt) { QTest::mouseClick(&prompt.CancelButton(), Qt::LeftButton); });
}

bool PromptAnswers::eventFilter(QObject*, QEvent* event)
{
    // Every opening is one Show, however quickly the prompt closed and
    // opened again (a check answered on a worker closes it outside any action).
    if (event->type() == QEvent::Show) {
        captions << prompt_.windowTitle();
        presets << prompt_.PasswordField().text();
        // The zero timer lets the Show event finish first, so the action runs from the event loop.
        QTimer::singleShot(0, this, &PromptAnswers::Answer);
    }
    return false;
}

void PromptAnswers::Answer()
{
    // As a user would, once the prompt is in front with the focus in its field.
    if (!prompt_.isActiveWindow() && ++waits_ < 50) {
        // At most 49 waits of 10 ms, about 490 ms; after that the action runs even on an inactive
        // prompt.
        QTimer::singleShot(10, this, &PromptAnswers::Answer);
        return;
    }
    waits_ = 0;
    if (actions_.empty()) {
        ADD_FAILURE() << "the password prompt opened once more than the test expected";
        // Closes the unexpected prompt so its modal loop can't hold up the test.
        prompt_.reject();
        return;
    }
    const auto action = std::move(actions_.front());
    // Popped before it runs, so a prompt reopened during the action gets the next one.
    actions_.pop_front();
    action(prompt_);
}

void TrayLockTest::SetUp()
{
    SandboxTest::SetUp();
    QDir().mkpath(Path(QStringLiteral("home")));
    programFolder_.emplace(Path(QStringLiteral("home")));
    core_ = std::make_unique<TAppCore>();
    session_ = std::make_unique<TLocalSession>(*core_);
    // Set before Create and ReadSettings so that errors they report are collected too.
    core_->SetErrorReporter([this](const QString& text) { errors_ << text; });
    core_->Create();
    core_->ReadSettings();
    Dialogs::ArmTestHooks(true);
    Dialogs::TakeShownTexts();
}

void TrayLockTest::TearDown()
{
    // Reverse of construction: the window refers to the session, and the session to the core.
    form_.reset();
    session_.reset();
    core_.reset();
    programFolder_.reset();
    Dialogs::ArmTestHooks(false);
    EXPECT_TRUE(errors_.isEmpty()) << errors_.join(QLatin1Char('\n')).toStdString();
}

TMainForm& TrayLockTest::Open()
{
    form_ = std::make_unique<TMainForm>(*session_);
    form_->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
    return *form_;
}

void TrayLockTest::AddTray(bool present)
{
    trayPresent_ = present;
    // Reads trayPresent_ at each call, so a test can change it later.
    form_->Tray().SetTrayProbe([this] { return trayPresent_; });
    form_->Tray().SetTrayIcon(TTrayOperation::Add);
}

} // namespace testsupport
