/*
 * Builds and tears down the environment each window test runs in, and offers short helpers that
 * insert a record or click a button. SetUp() brings up the program folder, core and session in
 * that order, and TearDown() releases them in reverse, because the window refers to the session
 * and the session to the core. Errors reported by the core gather in errors_ and fail the test at
 * the very end.
 */
#include "MainWindowFixture.h"

#include "core/program/TAppCore.h"
#include "core/storage/ArchiveTask.h"
#include "core/storage/ExchangeSettings.h"
#include "core/storage/GroupAction.h"
#include "ui/common/Dialogs.h"

#include <QAbstractButton>
#include <QDir>
#include <QTest>

namespace testsupport {

void MainWindowTest::SetUp()
{
    SandboxTest::SetUp();
    QDir().mkpath(Home());
    programFolder_.emplace(Home());
    core_ = std::make_unique<TAppCore>();
    session_ = std::make_unique<TLocalSession>(*core_);
    // Set before Create() so that errors reported while the database is being opened are collected
    // too.
    core_->SetErrorReporter([this](const QString& text) { errors_ << text; });
    core_->Create();
    core_->ReadSettings();
    Dialogs::ArmTestHooks(true);
    // Drops texts left over from an earlier test, so that the first check sees this test's boxes
    // only.
    Dialogs::TakeShownTexts();
}

void MainWindowTest::TearDown()
{
    form_.reset();
    session_.reset();
    core_.reset();
    programFolder_.reset();
    Dialogs::ArmTestHooks(false);
    // Checked after the core is gone, so an error reported during its shutdown fails the test as
    // well.
    EXPECT_TRUE(errors_.isEmpty()) << errors_.join(QLatin1Char('\n')).toStdString();
}

TMainForm& MainWindowTest::Open()
{
    form_ = std::make_unique<TMainForm>(*session_);
    form_->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
    return *form_;
}

void MainWindowTest::Click(const QString& name)
{
    auto* button = Find<QAbstractButton>(name);
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isEnabled()) << name.toStdString();
    QTest::mouseClick(button, Qt::LeftButton);
}

int MainWindowTest::AddExchange(const QString& name)
{
    ExchangeSettings s = NewExchangeSettings();
    s.Name = name;
    s.OneSPath = Path(QStringLiteral("ib/") + name);
    return InsertExchange(core_->Database(), s);
}

int MainWindowTest::AddArchiveTask(const QString& name)
{
    ArchiveTask t;
    t.Name = name;
    t.OneSPath = Path(QStringLiteral("ib/") + name);
    t.StoreType = QStringLiteral("l");
    t.ArcPath = Path(QStringLiteral("arcs"));
    t.ArcAuto = QStringLiteral("m");
    return InsertArchiveTask(core_->Database(), t);
}

int MainWindowTest::AddGroupAction(const QString& name)
{
    GroupAction g;
    g.name = name;
    g.Period1 = 1;
    g.Period2 = 1;
    return InsertGroupAction(core_->Database(), g);
}

} // namespace testsupport
