#pragma once

#include <QMainWindow>
#include <functional>
#include <memory>

class QGroupBox;
class QLabel;
class QPushButton;
class QSplitter;
class QStackedWidget;
class QTabWidget;
class QToolButton;
class TAuthForm;
class TDescConfForm;
class THelpForm;
class THistoryPane;
class TProgramSession;
class TRecordListView;
class TSettingsPage;
class TSettingsSave;
class TTrayIcon;
struct TSessionCommand;
enum class TRecordKind;
enum class TSessionLink;

// The administrator's console "Кворвандел": the exchanges, group actions and
// archive tasks with what runs now, the buttons that start jobs, the program
// settings and the history pane. A view of the program through its session,
// whichever program that is: the lists are read from the program's settings
// database and follow its changes and run states, commands are handed to
// the program, settings change through it.
class TMainForm : public QMainWindow {
    Q_OBJECT
public:
    // How long the status bar keeps a refused command's reason.
    static constexpr int RefusalShownMs = 15000;

    explicit TMainForm(TProgramSession& session, QWidget* parent = nullptr);
    ~TMainForm() override;

    void RefreshExchangeList();
    void RefreshArchiveTaskList();
    void RefreshGroupActionList();

    // At every change of the run states: marks the first running job of each
    // kind in the lists and names the exchanges in the status bar.
    void UpdateStatus();

    // Shows a page of the help window ("index.html") beside this one.
    void ShowHelpPage(const QString& page);

    // Minimise and close do not end the program: with BlockApp on the lock is
    // engaged, then the window goes to the tray, or is minimised while the
    // desktop has no tray to bring it back from.
    void HideWindow();
    void ShowWindow();
    // Another start asked for the window: shown from wherever it was
    // (minimised, the tray), raised, and the lock password asked first.
    void BringUp();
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
    // The title and the status bar say whose program the window shows; what
    // needs the program is disabled while a lost link is being restored.
    void ApplyLink(TSessionLink link);
    void ConnectSession();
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
    // Runs a handler's database work; a failure is shown in an error box.
    template <class F>
    void Guarded(F&& work);
    void ShowError(const QString& text);
    // A command handed to the program; a refusal is shown in the status bar
    // and a box.
    void Run(const TSessionCommand& command);
    void Refresh(TRecordKind kind);
    // This window saved, deleted or copied records: its list and the
    // program's other windows read them again.
    void RecordsSaved(TRecordKind kind);

    TProgramSession& session_;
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
    QLabel* linkPanel_ = nullptr;
};
