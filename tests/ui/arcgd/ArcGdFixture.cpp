/*
 * Builds a real core and local session in a sandboxed program folder for each test, and drives the
 * archive-task and group-action dialogs from inside their modal loops. RunArc and RunGd create a
 * form and hand it to RunModal, which queues the drive callback before the opening call blocks and
 * then records in leftOpen_ whether the form was still visible. The free helpers type, click and
 * compare tasks field by field, so a test reads as user input followed by a check of the stored
 * row. SetUp has to finish before a form is made, because forms are built on *session_, which is
 * built on *core_.
 */
#include "ArcGdFixture.h"

#include "core/engine/configurator/Configurator.h"
#include "core/storage/ExchangeSettings.h"
#include "core/storage/OptionList.h"
#include "core/storage/ProgramSettings.h"
#include "platform/OneCRegistry.h"
#include "ui/common/Dialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

using namespace testsupport;

void ArcGdTest::SetUp()
{
    SandboxTest::SetUp();
    QDir().mkpath(Path("home"));
    home_.emplace(Path("home"));
    core_ = std::make_unique<TAppCore>();
    session_ = std::make_unique<TLocalSession>(*core_);
    // Installed before Create, so an error reported while the core starts lands in errors_ and
    // fails the assertion below with its text.
    core_->SetErrorReporter([this](const QString& text) { errors_ << text; });
    core_->Settings().SetAutoOff(true);
    core_->Create();
    ASSERT_TRUE(errors_.isEmpty()) << errors_.join('\n').toStdString();
    Dialogs::ArmTestHooks(true);
    // Drops texts collected so far, so that a test counts just the boxes it caused itself.
    Dialogs::TakeShownTexts();
}

void ArcGdTest::TearDown()
{
    Dialogs::ArmTestHooks(false);
    // Reverse of the construction order: the session was built on the core, and the core runs in
    // the program folder that home_ provides.
    session_.reset();
    core_.reset();
    home_.reset();
}

namespace {

// The opening call blocks in the form's modal loop, so the work is queued first as a zero timer
// that fires once that loop runs. The form is the timer's context object: if open returns without
// starting a loop, destroying the form drops the timer and drive is not run.
template <class F>
bool RunModal(F& form, const std::function<bool(F&)>& open, const std::function<void(F&)>& drive, bool& leftOpen,
              const std::function<bool()>& working)
{
    leftOpen = false;
    QTimer::singleShot(0, &form, [&] {
        QElapsedTimer timer;
        timer.start();
        // Pumps events until the look-ups end, for at most 20 seconds. A look-up still running
        // then fails the check below, but the drive goes on and the dialog still gets closed.
        while (working() && timer.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_FALSE(working());
        // The keys of the dialog reach it only while it is the active window.
        form.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&form));
        drive(form);
        QCoreApplication::processEvents();
        leftOpen = form.isVisible();
        // Without this a refused Ok would keep open blocked in its loop and the test would hang.
        if (form.isVisible())
            form.done(QDialog::Rejected);
    });
    return open(form);
}

} // namespace

bool ArcGdTest::RunArc(const std::function<bool(TArcItemForm&)>& open, const std::function<void(TArcItemForm&)>& drive)
{
    TArcItemForm form(*session_);
    return RunModal<TArcItemForm>(form, open, drive, leftOpen_, [&form] { return form.Working(); });
}

bool ArcGdTest::RunGd(const std::function<bool(TGDForm&)>& open, const std::function<void(TGDForm&)>& drive)
{
    TGDForm form(*session_);
    return RunModal<TGDForm>(form, open, drive, leftOpen_, [] { return false; });
}

void ArcGdTest::RegisterInfobase(const QString& folder)
{
    TOneCRegistry registry = TOneCRegistry::ForProgram();
    registry.SetString(OneCRegistryRoot + QStringLiteral("Titles"), folder + QLatin1Char('/'), QStringLiteral("ИБ"));
}

ArchiveTask ArcGdTest::FullTask() const
{
    ArchiveTask t;
    t.Name = QStringLiteral("Склад ежедневно");
    t.OneSPath = Path("ib");
    t.ArcLogin = QStringLiteral("Администратор");
    t.ArcPsw = QStringLiteral("секрет");
    t.StoreType = QStringLiteral("f");
    t.ArcPath = Path("arcs");
    t.FTPHost = QStringLiteral("ftp.example.org");
    t.FTPPort = 2121;
    t.FTPLogin = QStringLiteral("arc");
    t.FTPPsw = QStringLiteral("ftp-пароль");
    t.FTPMode = QStringLiteral("p");
    t.FTPFile = QStringLiteral("/arcs/");
    t.FTPProxyType = 3;
    t.FTPProxyHost = QStringLiteral("proxy.example.org");
    t.FTPProxyPort = 3128;
    t.FTPProxyLogin = QStringLiteral("prx");
    t.FTPProxyPsw = QStringLiteral("prx-пароль");
    t.ArcAuto = QStringLiteral("a");
    t.AutoType = QStringLiteral("m");
    t.AutoDay = 2;
    t.AutoDayTime = TMoment::FromTime(QTime(3, 4, 5));
    t.AutoMonthDay = 15;
    t.AutoMonthTime = TMoment::FromTime(QTime(22, 30, 0));
    t.TryCount = 5;
    // Not 0, so a save, which resets it to 0, can be told from a refused one, which leaves 3.
    t.TryUsed = 3;
    t.LastArc = TMoment::FromDateTime(QDateTime(QDate(2026, 5, 1), QTime(2, 0)));
    t.AutoCloseOther = true;
    t.AutoClosePause = 45;
    t.HardFreeUsers = true;
    t.Event = BuildOptionList({{"BeforeEvent", "1"}, {"BeforeEventEdit", "/usr/bin/before"}, {"BeforeEventWait", "1"},
                               {"AfterEvent", "0"}, {"AfterEventEdit", "/usr/bin/after"}, {"AfterEventWait", "1"},
                               {"AfterEventSuc", "1"}, {"AfterEventSucEdit", ""}, {"AfterEventSucWait", "0"},
                               {"AfterEventFail", "1"}, {"AfterEventFailEdit", "/usr/bin/fail x"},
                               {"AfterEventFailWait", "1"}});
    t.FTPTLS = QStringLiteral("y");
    return t;
}

int ArcGdTest::AddExchange(const QString& name)
{
    ExchangeSettings s = NewExchangeSettings();
    s.Name = name;
    s.OneSPath = Path(QStringLiteral("ib/") + name);
    return InsertExchange(core_->Database(), s);
}

// Ctrl+A and Delete clear the field first, so an empty text just empties it. The ASSERTs leave
// this function alone: after a failure the caller's next steps still run.
void TypeInto(QWidget* field, const QString& text)
{
    ASSERT_NE(field, nullptr);
    ASSERT_TRUE(field->isEnabled()) << field->objectName().toStdString();
    field->setFocus();
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Delete);
    // Qt Test names keys for ASCII only; other letters arrive as their text.
    for (const QChar c : text) {
        if (c.unicode() < 128)
            QTest::keyClick(field, char(c.unicode()));
        else
            QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

void ClickOn(QWidget* button)
{
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isEnabled()) << button->objectName().toStdString();
    // click() activates the button without a mouse event, so the keyboard focus stays where it
    // was.
    if (auto* b = qobject_cast<QAbstractButton*>(button))
        b->click();
}

namespace {

QString Shown(const QString& v) { return '"' + v + '"'; }
QString Shown(bool v) { return v ? "true" : "false"; }
QString Shown(int v) { return QString::number(v); }
// 17 significant digits tell apart two doubles that differ in the last bit.
QString Shown(const TMoment& v) { return QString::number(v.Days(), 'g', 17); }

} // namespace

QStringList Differences(const ArchiveTask& a, const ArchiveTask& b)
{
    QStringList differences;
// Adds one line per differing field, for example "TryUsed: 3 / 0". The two-argument arg() fills
// both places in one pass, so a value that contains "%2" is printed as it is.
#define FIELD(name)                                                                                                    \
    if (!(a.name == b.name))                                                                                           \
        differences << QStringLiteral(#name ": %1 / %2").arg(Shown(a.name), Shown(b.name));
    // A field missing from this list is not compared, so a new column of ArchiveTask has to be
    // added here too.
    FIELD(id) FIELD(Name) FIELD(OneSPath) FIELD(ArcLogin) FIELD(ArcPsw) FIELD(StoreType) FIELD(ArcPath)
    FIELD(FTPHost) FIELD(FTPPort) FIELD(FTPLogin) FIELD(FTPPsw) FIELD(FTPMode) FIELD(FTPFile) FIELD(FTPProxyType)
    FIELD(FTPProxyHost) FIELD(FTPProxyPort) FIELD(FTPProxyLogin) FIELD(FTPProxyPsw) FIELD(ArcAuto) FIELD(AutoType)
    FIELD(AutoDay) FIELD(AutoDayTime) FIELD(AutoMonthDay) FIELD(AutoMonthTime) FIELD(TryCount) FIELD(TryUsed)
    FIELD(LastArc) FIELD(AutoCloseOther) FIELD(AutoClosePause) FIELD(HardFreeUsers) FIELD(Event) FIELD(FTPTLS)
#undef FIELD
    return differences;
}
