#pragma once

#include "ScopedProgramFolder.h"
#include "TestSupport.h"
#include "core/program/TAppCore.h"
#include "core/session/LocalSession.h"
#include "core/storage/ArchiveTask.h"
#include "core/storage/GroupAction.h"
#include "ui/archive/TArcItemForm.h"
#include "ui/groups/TGDForm.h"

#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>

// A real core in a program folder of the test's own with its settings
// database, message boxes answered through the hooks, and the dialogs
// driven from inside their own modal loops.
class ArcGdTest : public testsupport::SandboxTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Opens the dialog; drive runs inside its modal loop once the look-ups
    // are done and should close it. A dialog left open is cancelled. The
    // result is what the opening call gave.
    bool RunArc(const std::function<bool(TArcItemForm&)>& open, const std::function<void(TArcItemForm&)>& drive);
    bool RunGd(const std::function<bool(TGDForm&)>& open, const std::function<void(TGDForm&)>& drive);

    TSettingsDatabase& Db() { return core_->Database(); }
    // Registers an infobase folder in the 1C registry store.
    void RegisterInfobase(const QString& folder);

    // A stored task whose every edited column differs from the new task's.
    ArchiveTask FullTask() const;
    int AddExchange(const QString& name);

    std::unique_ptr<TAppCore> core_;
    std::unique_ptr<TLocalSession> session_;
    QStringList errors_;
    // The dialog stayed open after the drive: a refused Ok.
    bool leftOpen_ = false;

private:
    std::optional<testsupport::TScopedProgramFolder> home_;
};

// The control of the dialog with that object name; fails the test when absent.
template <class W>
W* Control(QWidget& form, const char* name)
{
    W* widget = form.findChild<W*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}

// Types text into a field as a user would, replacing what it holds.
void TypeInto(QWidget* field, const QString& text);
void ClickOn(QWidget* button);

// The fields in which two tasks differ, with both values; empty when equal.
QStringList Differences(const ArchiveTask& a, const ArchiveTask& b);
#define EXPECT_SAME_TASK(a, b) EXPECT_EQ(Differences(a, b).join('\n').toStdString(), "")
