#pragma once

#include <QMainWindow>
#include <QTimer>
#include <functional>
#include <memory>

class QGroupBox;
class QLabel;
class QPushButton;
class QSplitter;
class QStackedWidget;
class QTabWidget;
class QToolButton;
class TAppCore;
class TAuthForm;
class TDescConfForm;
class THelpForm;
class THistoryPane;
class TRecordListView;
class TSettingsPage;
class TSettingsSave;
class TTrayIcon;

// The administrator's console "Кворвандел": the exchanges, group actions and
// archive tasks with what runs now, the buttons that start jobs, the program
// settings and the history pane. A view of the core, which owns the state:
// the lists are read from the settings database, jobs are started through
// the core's launchers, settings edit the core's live settings.
class TMainForm : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int StatusIntervalMs = 500;

    explicit TMainForm(TAppCore& core, QWidget* parent = nullptr);
    ~TMainForm() override;

    void RefreshExchangeList();
    void RefreshArchiveTaskList();
    void RefreshGroupActionList();

    // The StatusTimer's work: marks the first running job of each kind in
    // the lists and names the exchanges in the status bar.
    void UpdateStatus();

    // Shows a page of the help window ("index.html") beside this one.
    void ShowHelpPage(const QString& page);

    // Minimise and close do not end the program: with BlockApp on the lock is
    // engaged, then the window goes to the tray, or is minimised while the
    // desktop has no tray to bring it back from.
    void HideWindow();
    void ShowWindow();
    void SetTrayAvailable(bool available);
    bool TrayAvailable() const { return trayAvailable_; }
    // True when the window may open: not locked, or the lock password was
    // given at the prompt (which asks again after a wrong one).
    bool UnlockWindow();
    // Whether the window shows the lock's cover in place of its contents.
    bool Covered() const;

    // Placement, column widths, the history pane's height and a typed lock
    // password into the live settings, so the settings file gets them.
    void StoreWindowValues();
    // The stored placement, column widths and history height onto the window.
    void ApplyWindowValues();

    THistoryPane& HistoryPane() { return *history_; }
    THelpForm& HelpForm() { return *help_; }
    QSplitter& HistorySplitter() { return *splitter_; }
    TAuthForm& AuthForm() { return *auth_; }
    TDescConfForm& DescConfForm() { return *descConf_; }
    TTrayIcon& Tray() { return *tray_; }
    TRecordListView& ExchangeList() { return *RBDLV; }
    TRecordListView& GroupActionList() { return *GDLV; }
    TRecordListView& ArchiveTaskList() { return *ArcLV; }
    QTabWidget& Tabs() { return *MainPC; }
    TSettingsPage& SettingsPage() { return *settingsPage_; }

Q_SIGNALS:
    // The window was hidden or minimised with BlockApp on: it opens again only
    // after the lock password.
    void LockEngaged();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QWidget* BuildActionsPage();
    QWidget* BuildGroupActionsPage();
    QWidget* BuildArchivePage();
    QWidget* BuildAboutPage();
    QWidget* BuildBottomPanel();
    QWidget* BuildLockCover();
    void BuildStatusBar();
    void ConnectCore();
    // With BlockApp on, the lock is engaged (once) when the window goes away.
    void EngageLock();
    // While locked the window shows a cover, never its lists or history.
    void ApplyLockCover();
    // A locked window that comes into sight by any path (restored from the
    // task bar, shown, activated) asks for the password first; a cancel
    // sends it away again.
    void AskWhenShownLocked();

    // The exchange settings dialog for the exchange id, or a new one for 0;
    // the list is refreshed when it was confirmed.
    void OpenExchangeDialog(int id);
    void DeleteExchange();
    void CopyExchange();
    void DeleteGroupAction();
    void CopyGroupAction();
    void StopGroupAction();
    void DeleteArchiveTask();
    void CopyArchiveTask();
    // A change of the settings database from the lists, then the list
    // refreshed; a held file is tried again without freezing the window.
    void ChangeSettings(std::function<void()> change, std::function<void()> refresh);
    // Runs a handler's database work; a failure goes to the error report.
    template <class F>
    void Guarded(F&& work);

    TAppCore& core_;
    bool trayAvailable_ = false;
    // A window never shown on the screen (a hidden run, minimised or in the
    // tray) writes back the placement, widths and history height it read.
    bool everShown_ = false;
    int SelectedExchangeId = 0;
    int SelectedArchiveTaskId = 0;
    int SelectedGroupActionId = 0;

    QStackedWidget* faces_ = nullptr;
    QTabWidget* MainPC = nullptr;
    QWidget* AboutTS = nullptr;
    QSplitter* splitter_ = nullptr;
    QGroupBox* RBDGB = nullptr;
    QGroupBox* GDGB = nullptr;
    QGroupBox* ArcGB = nullptr;
    TRecordListView* RBDLV = nullptr;
    TRecordListView* GDLV = nullptr;
    TRecordListView* ArcLV = nullptr;
    TSettingsPage* settingsPage_ = nullptr;
    THistoryPane* history_ = nullptr;
    // The help window has no owner window: a dialog modal to this one must
    // leave it usable.
    std::unique_ptr<THelpForm> help_;
    TAuthForm* auth_ = nullptr;
    TDescConfForm* descConf_ = nullptr;
    TTrayIcon* tray_ = nullptr;
    TSettingsSave* save_ = nullptr;
    QLabel* statusPanels_[3] = {};
    QTimer StatusTimer;
};
