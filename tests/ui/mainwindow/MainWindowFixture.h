#pragma once

#include "ScopedProgramFolder.h"
#include "TestSupport.h"
#include "core/program/TAppCore.h"
#include "core/session/LocalSession.h"

#include <QStringList>
#include <memory>
#include <optional>

class QWidget;
class TMainForm;

namespace testsupport {

// A real core in a program folder of the test's own (settings database
// created and upgraded, settings read) and, once Open() is called, the real
// main window on the offscreen screen. Message boxes and file dialogs are
// answered through the hooks; error reports are collected.
class MainWindowTest : public SandboxTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // The window, shown and laid out.
    TMainForm& Open();
    // A child of the window by object name; fails the test when absent.
    template <class W>
    W* Find(const QString& name);
    // Clicks a button of the window found by object name.
    void Click(const QString& name);

    int AddExchange(const QString& name);
    int AddArchiveTask(const QString& name);
    int AddGroupAction(const QString& name);
    QString Home() const { return Path(QStringLiteral("home")); }

    std::optional<TScopedProgramFolder> programFolder_;
    std::unique_ptr<TAppCore> core_;
    std::unique_ptr<TLocalSession> session_;
    std::unique_ptr<TMainForm> form_;
    QStringList errors_;
};

} // namespace testsupport

#include "ui/main/TMainForm.h"

#include <QWidget>
#include <gtest/gtest.h>

template <class W>
W* testsupport::MainWindowTest::Find(const QString& name)
{
    W* widget = form_->findChild<W*>(name);
    EXPECT_NE(widget, nullptr) << name.toStdString();
    return widget;
}
