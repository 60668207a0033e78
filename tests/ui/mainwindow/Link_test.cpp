#include "../StandInSession.h"
#include "MainWindowFixture.h"

#include "ui/common/Dialogs.h"
#include "ui/main/TRecordListView.h"
#include "ui/main/TSettingsPage.h"
#include "ui/tray/TTrayIcon.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>

using namespace testsupport;

namespace {

class LinkTest : public MainWindowTest {
protected:
    TMainForm& OpenOn(TStandInSession& session)
    {
        form_ = std::make_unique<TMainForm>(session);
        form_->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
        return *form_;
    }
};

// The controls that need the program, by object name.
const QStringList kNeedTheProgram = {"ReadBtn", "AllReadBtn", "NewRBDBtn", "GDRunBtn", "ArcAllBtn", "AutoOffCB"};

} // namespace

// The title and the status bar say whose program the window shows; while the
// service is out of reach what needs it is disabled, the exit and the
// history are not; back again, all is enabled and the lists are read afresh.
TEST_F(LinkTest, TheWindowSaysWhoseProgramItShowsAndWaitsForALostService)
{
    AddExchange(QStringLiteral("Склад"));
    TStandInSession session(*session_, TSessionLink::Attached);
    TMainForm& form = OpenOn(session);
    const struct {
        TSessionLink link;
        QString title;
        QString panel;
        bool enabled;
    } cases[] = {
        {TSessionLink::Attached, "Кворвандел — подключено к службе", "подключено к службе", true},
        {TSessionLink::Lost, "Кворвандел — служба недоступна, подключаюсь снова…", "служба недоступна", false},
        {TSessionLink::Attached, "Кворвандел — подключено к службе", "подключено к службе", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        if (c.link != session.Link() || c.link == TSessionLink::Attached)
            session.SetLink(c.link);
        EXPECT_EQ(form.windowTitle(), c.title);
        auto* panel = Find<QLabel>(QStringLiteral("LinkPanel"));
        EXPECT_EQ(panel->text(), c.panel);
        EXPECT_TRUE(panel->isVisible());
        for (const QString& name : kNeedTheProgram) {
            auto* control = Find<QWidget>(name);
            EXPECT_EQ(control->isEnabled(), c.enabled) << name.toStdString();
        }
        EXPECT_EQ(form.Tray().Menu().actions()[0]->isEnabled(), c.enabled);
        EXPECT_TRUE(Find<QWidget>(QStringLiteral("ExitBtn"))->isEnabled());
        EXPECT_TRUE(Find<QWidget>(QStringLiteral("SaveHistoryBtn"))->isEnabled());
        // Another window added an exchange while the service was away.
        if (c.link == TSessionLink::Lost)
            AddExchange(QStringLiteral("Касса"));
    }
    EXPECT_EQ(form.ExchangeList().RowCount(), 2);
}

// A local window says nothing of a service and offers the autostart choice;
// an attached one leaves the service's start to systemctl and says so.
TEST_F(LinkTest, OnlyALocalWindowOffersTheAutostartChoice)
{
    for (const TSessionLink link : {TSessionLink::Local, TSessionLink::Attached}) {
        TStandInSession session(*session_, link);
        TMainForm& form = OpenOn(session);
        auto* autostart = Find<QCheckBox>(QStringLiteral("AutoStartCB"));
        EXPECT_EQ(autostart->isEnabled(), link == TSessionLink::Local);
        EXPECT_EQ(autostart->toolTip().contains(QStringLiteral("systemctl enable quorvandel")),
                  link == TSessionLink::Attached);
        EXPECT_EQ(!Find<QLabel>(QStringLiteral("ServiceStartL"))->isHidden(), link == TSessionLink::Attached);
        EXPECT_EQ(form.windowTitle() == QStringLiteral("Кворвандел"), link == TSessionLink::Local);
        EXPECT_EQ(Find<QLabel>(QStringLiteral("LinkPanel"))->text().isEmpty(), link == TSessionLink::Local);
        form_.reset();
    }
}

// A command the program refuses is shown in the status bar and in a box; a
// taken one shows nothing. "Выход" of an attached window ends only the window.
TEST_F(LinkTest, ARefusedCommandIsShownAndExitEndsOnlyTheWindow)
{
    AddExchange(QStringLiteral("Склад"));
    TStandInSession session(*session_, TSessionLink::Attached);
    TMainForm& form = OpenOn(session);
    QSignalSpy closes(core_.get(), &TAppCore::CloseRequested);
    const QString busy = QStringLiteral("Обмен «Склад» уже выполняется.");
    const struct {
        bool taken;
        QStringList shown;
        QString status;
    } cases[] = {{true, {}, {}}, {false, {busy}, busy}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.taken ? "taken" : "refused");
        session.answer = {c.taken, c.taken ? QString() : busy};
        form.statusBar()->clearMessage();
        Dialogs::TakeShownTexts();
        Click(QStringLiteral("ReadBtn"));
        EXPECT_EQ(Dialogs::TakeShownTexts(), c.shown);
        EXPECT_EQ(form.statusBar()->currentMessage(), c.status);
    }
    EXPECT_EQ(session.commands.size(), 2);
    EXPECT_EQ(session.commands.first(), (TSessionCommand{.Kind = TSessionCommandKind::Receive,
                                                         .Id = form.ExchangeList().SelectedId()}));
    Click(QStringLiteral("ExitBtn"));
    QTest::qWait(10);
    EXPECT_EQ(session.closes, 1);
    EXPECT_EQ(closes.count(), 0);
}
