#pragma once

#include <QObject>
#include <QSystemTrayIcon>
#include <QTimer>
#include <functional>

class QAction;
class QMenu;
class TProgramSession;
class TMainForm;

// What SetTrayIcon does with the icon.
enum class TTrayOperation { Add = 1, Delete = 2, Modify = 3 };

// The mouse messages the tray callback ($0401) carries in lParam.
namespace traymouse {
constexpr int LeftButtonUp = 0x0202;
constexpr int LeftDoubleClick = 0x0203;
constexpr int RightButtonUp = 0x0205;
} // namespace traymouse

// The tray icon of the main window: the program's icon, the tip "Кворвандел"
// and the menu "Загрузить все ИБ", "Выгрузить все ИБ", "Загрузить->Выгрузить
// все ИБ", "Показать", "Закрыть". A left click (or the message $0401 with a
// left-button mouse message) unlocks and shows the window.
// Many Linux desktops have no tray; once added, the icon is watched for: it
// appears as soon as a tray does, and the window is told whether it may hide
// into it. A window hidden when the tray goes away comes back minimised, so it
// is never out of reach.
class TTrayIcon : public QObject {
    Q_OBJECT
public:
    static constexpr int TrayIconId = 1;
    static constexpr int WatchIntervalMs = 3000;

    TTrayIcon(TMainForm& form, TProgramSession& session);
    ~TTrayIcon() override;

    // What tells whether the desktop has a tray now; by default
    // QSystemTrayIcon::isSystemTrayAvailable. Asked at once and at every watch.
    void SetTrayProbe(std::function<bool()> trayAvailable);

    void SetTrayIcon(TTrayOperation operation);
    // The icon is in a tray now.
    bool IsShown() const { return shown_; }

    // The tray callback: a left click or double click unlocks and shows the
    // window (unless the password prompt is open already); a right click
    // opens the menu at the mouse.
    void Callback(qint64 iconId, qint64 mouseMessage);
    // "Показать" is enabled only while the window is hidden.
    void UpdateMenu();
    // "Закрыть" stays disabled once the lock has been engaged; unlocking does
    // not enable it again.
    void DisableClose();
    // The tip names the long transfers running now ("Склад — Загрузка: 12,3 МБ
    // из 100,0 МБ, 5,1 МБ/с"), one a line under the program's name.
    void ShowTransfers(const QStringList& transfers);

    QSystemTrayIcon& Icon() { return icon_; }
    QMenu& Menu() { return *menu_; }
    QAction& ShowAction() { return *show_; }
    QAction& CloseAction() { return *close_; }

private:
    // Adds the icon when a tray has come, takes it away when the tray went.
    void Watch();
    void Activated(QSystemTrayIcon::ActivationReason reason);
    void Open();

    TMainForm& form_;
    TProgramSession& session_;
    std::function<bool()> trayAvailable_;
    QSystemTrayIcon icon_;
    std::unique_ptr<QMenu> menu_;
    QAction* show_ = nullptr;
    QAction* close_ = nullptr;
    QTimer watch_;
    bool added_ = false;
    bool shown_ = false;
};
