/*
 * Keeps the tray icon, its menu and a timer in step with the desktop and the main window. added_
 * says that the icon is wanted, shown_ that it is in a tray now; Watch compares the two with the
 * probe and tells the form about each change. Nothing is shown until SetTrayIcon is called with
 * Add, which also starts the timer. Clicks are turned into mouse messages and go through Callback
 * to Open.
 */
#include "ui/tray/TTrayIcon.h"

#include "ui/common/SessionCalls.h"
#include "ui/dialogs/TAuthForm.h"
#include "ui/main/ProgramIcon.h"
#include "ui/main/TMainForm.h"

#include <QAction>
#include <QCursor>
#include <QMenu>
#include <array>

TTrayIcon::TTrayIcon(TMainForm& form, TProgramSession& session)
    : QObject(&form),
      form_(form),
      session_(session),
      trayAvailable_([] { return QSystemTrayIcon::isSystemTrayAvailable(); }),
      menu_(std::make_unique<QMenu>())
{
    setObjectName(QStringLiteral("TrayIcon"));
    icon_.setIcon(ProgramIcon());
    icon_.setToolTip(QStringLiteral("Кворвандел"));

    menu_->setObjectName(QStringLiteral("TrayMenu"));
    const auto add = [this](const QString& name, const QString& caption) {
        QAction* action = menu_->addAction(caption);
        action->setObjectName(name);
        return action;
    };
    QAction* allRead = add(QStringLiteral("AllReadTrayA"), QStringLiteral("Загрузить все ИБ"));
    QAction* allWrite = add(QStringLiteral("AllWriteTrayA"), QStringLiteral("Выгрузить все ИБ"));
    QAction* allReadWrite = add(QStringLiteral("AllReadWriteTrayA"), QStringLiteral("Загрузить->Выгрузить все ИБ"));
    menu_->addSeparator();
    show_ = add(QStringLiteral("ShowTrayA"), QStringLiteral("Показать"));
    close_ = add(QStringLiteral("CloseTrayA"), QStringLiteral("Закрыть"));
    // The all-exchange runs of the main window's buttons: the program starts
    // the jobs and reports what fails; a refusal is shown.
    for (int mode = 0; mode < 3; ++mode)
        connect(std::array{allRead, allWrite, allReadWrite}[mode], &QAction::triggered, this, [this, mode] {
            // The mode is the action's place in the array above: 0 loads, 1 unloads, 2 does both.
            // Reordering the array would change what the menu items run.
            RunSessionCommand(session_, {.Kind = TSessionCommandKind::AllExchanges, .Mode = mode}, &form_,
                              QStringLiteral("Кворвандел"));
        });
    for (QAction* action : {allRead, allWrite, allReadWrite})
        EnableWhileLinked(session_, *action);
    connect(show_, &QAction::triggered, this, &TTrayIcon::Open);
    connect(close_, &QAction::triggered, this, [this] { session_.Close(); });
    connect(menu_.get(), &QMenu::aboutToShow, this, &TTrayIcon::UpdateMenu);
    // setContextMenu does not take ownership, so menu_ must keep the menu alive for the icon.
    icon_.setContextMenu(menu_.get());

    connect(&icon_, &QSystemTrayIcon::activated, this, &TTrayIcon::Activated);
    connect(&form_, &TMainForm::LockEngaged, this, &TTrayIcon::DisableClose);
    // A program started locked cannot be closed from the tray either.
    if (session_.Locked())
        DisableClose();

    watch_.setInterval(WatchIntervalMs);
    connect(&watch_, &QTimer::timeout, this, &TTrayIcon::Watch);
}

// Defined here because the header only declares QMenu, and unique_ptr needs the complete type to
// delete it.
TTrayIcon::~TTrayIcon() = default;

void TTrayIcon::SetTrayProbe(std::function<bool()> trayAvailable)
{
    // Watch runs at once so that the new probe counts without waiting for the next tick. Before
    // Add this changes nothing, as added_ is still false.
    trayAvailable_ = std::move(trayAvailable);
    Watch();
}

void TTrayIcon::SetTrayIcon(TTrayOperation operation)
{
    switch (operation) {
    case TTrayOperation::Add:
        added_ = true;
        watch_.start();
        Watch();
        break;
    case TTrayOperation::Delete:
        // Delete resets the state itself instead of going through Watch, so a hidden window is not
        // brought back minimised here.
        added_ = false;
        watch_.stop();
        icon_.hide();
        shown_ = false;
        form_.SetTrayAvailable(false);
        break;
    case TTrayOperation::Modify:
        icon_.setIcon(ProgramIcon());
        icon_.setToolTip(QStringLiteral("Кворвандел"));
        break;
    }
}

void TTrayIcon::Watch()
{
    // The probe is asked only while the icon is wanted. If Add finds no tray, both sides are false
    // and nothing happens; when a tray appears later, a tick sees true against false and shows the
    // icon.
    const bool available = added_ && trayAvailable_();
    if (available == shown_)
        return;
    shown_ = available;
    if (available) {
        icon_.show();
        form_.SetTrayAvailable(true);
        return;
    }
    icon_.hide();
    form_.SetTrayAvailable(false);
    // The window was in the tray that has gone: it waits on the task bar.
    if (!form_.isVisible())
        form_.showMinimized();
}

void TTrayIcon::Activated(QSystemTrayIcon::ActivationReason reason)
{
    // Qt's reasons are translated into mouse messages so that both ways in share the rules of
    // Callback.
    switch (reason) {
    case QSystemTrayIcon::Trigger:
        Callback(TrayIconId, traymouse::LeftButtonUp);
        break;
    case QSystemTrayIcon::DoubleClick:
        Callback(TrayIconId, traymouse::LeftDoubleClick);
        break;
    default:
        // The context menu opens by itself; aboutToShow updates it.
        break;
    }
}

void TTrayIcon::Callback(qint64 iconId, qint64 mouseMessage)
{
    if (iconId != TrayIconId)
        return;
    switch (mouseMessage) {
    case traymouse::LeftButtonUp:
    case traymouse::LeftDoubleClick:
        Open();
        break;
    case traymouse::RightButtonUp:
        UpdateMenu();
        // popup returns at once, whereas exec would hold the caller until the menu closes.
        menu_->popup(QCursor::pos());
        break;
    default:
        break;
    }
}

void TTrayIcon::Open()
{
    // A second click while the prompt waits for the password does nothing.
    if (form_.AuthForm().isVisible())
        return;
    // When unlocking does not succeed, the window is left as it is.
    if (form_.UnlockWindow())
        form_.ShowWindow();
}

void TTrayIcon::UpdateMenu()
{
    // Qt counts a minimised window as visible, so it needs the second test to be offered
    // "Показать" too.
    show_->setEnabled(!form_.isVisible() || form_.isMinimized());
}

void TTrayIcon::ShowTransfers(const QStringList& transfers)
{
    // With no transfers the tip is the program's name alone; two transfers make three lines. The
    // comparison below avoids setting an unchanged tip again.
    const QString tip = (QStringList{QStringLiteral("Кворвандел")} + transfers).join(u'\n');
    if (icon_.toolTip() != tip)
        icon_.setToolTip(tip);
}

void TTrayIcon::DisableClose()
{
    close_->setEnabled(false);
}
