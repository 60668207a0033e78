#pragma once

#include "ScopedProgramFolder.h"
#include "TestSupport.h"
#include "core/program/TAppCore.h"
#include "core/session/LocalSession.h"
#include "ui/exchange/TExchangeForm.h"

#include <QByteArray>
#include <QComboBox>
#include <QLineEdit>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

// A program home of the test's own with an opened settings database, the
// message boxes answered by the test, a dial-up list of two entries (a
// stand-in nmcli) and the dialog driven from inside its own modal loop.
class ExchangeFormTest : public testsupport::SandboxTest {
protected:
    void SetUp() override;
    void TearDown() override;

    using TDrive = std::function<void(TExchangeForm&)>;
    // Opens the dialog; drive runs inside it once the opening look-ups are
    // done and must close it (Ok, Esc). The result is what the entry gave.
    bool RunNew(const TDrive& drive);
    bool RunEdit(int id, const TDrive& drive);

    TSettingsDatabase& Db() { return core_->Database(); }

    // A stored exchange whose every edited column differs from the new values.
    ExchangeSettings FullRecord() const;

    // Writes the infobase folder: the format file and a users file in CP1251.
    void MakeInfobase(const QString& folder, const QString& formatFile, const QStringList& users);

    std::unique_ptr<TAppCore> core_;
    std::unique_ptr<TLocalSession> session_;
    QStringList errors_;

private:
    bool Run(const std::function<bool(TExchangeForm&)>& open, const TDrive& drive);

    std::optional<testsupport::TScopedProgramFolder> home_;
    QByteArray savedPath_;
};

// The control of the dialog with that object name; fails the test when absent.
template <class W>
W* Control(QWidget& form, const char* name)
{
    W* widget = form.findChild<W*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}

// Waits, running the event loop, until the dialog's workers are done.
bool WaitIdle(TExchangeForm& form);

// The fields in which two records differ, with both values; empty when equal.
QStringList Differences(const ExchangeSettings& a, const ExchangeSettings& b);
#define EXPECT_SAME_RECORD(a, b) EXPECT_EQ(Differences(a, b).join('\n').toStdString(), "")

// Runs act on the next modal window (the mapping editor, the time window)
// once it is shown and active; a window act leaves open fails the test and
// is closed, so that nothing hangs.
void InNextModal(std::function<void(QWidget&)> act);

// Types text into a field as a user would, replacing what it holds.
void TypeInto(QWidget* field, const QString& text);
