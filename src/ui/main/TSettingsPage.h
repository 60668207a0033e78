#pragma once

#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QToolButton;
class TProgramSession;
class TSoundPlayer;
class TTypedSetting;
class TWineSettingsBox;

// The page "Настройки" with its sub-tabs "Общие", "Отладка", "Оповещения"
// and "Wine".
// Every control changes the program's settings through the session (or the
// autostart state) the moment it changes, so jobs see a change at once; the
// program writes its file. A window attached to another instance sends a
// text field's typing when the user pauses (TTypedSetting). The page follows the program's values as they
// change. Dependent controls are enabled only while the setting they belong
// to is on. The autostart choice exists only where the program is this
// machine's own; the sound test plays here, where the user listens.
class TSettingsPage : public QWidget {
    Q_OBJECT
public:
    explicit TSettingsPage(TProgramSession& session, QWidget* parent = nullptr);
    ~TSettingsPage() override;

    // Puts the program's values into the controls, without writing them back;
    // a password being typed stays.
    void Load();
    // A password typed into the box becomes the lock password; an empty box
    // keeps the stored one.
    void ApplyTypedPassword();

    QTabWidget& Tabs() { return *tabs_; }

Q_SIGNALS:
    void HelpRequested(const QString& page);

private:
    QWidget* BuildGeneralTab();
    QWidget* BuildDebugTab();
    QWidget* BuildAlertsTab();
    QWidget* BuildWineTab();
    void ConnectControls();
    void UpdateEnabled();
    void StoreAutostart();
    void BrowsePathTo1C();
    void BrowseSoundFile();

    TProgramSession& session_;
    TSoundPlayer* sound_ = nullptr;
    QTabWidget* tabs_ = nullptr;

    QCheckBox* AutoStartCB = nullptr;
    QRadioButton* AsServiceRB = nullptr;
    QRadioButton* AsProgramRB = nullptr;
    QLineEdit* PathTo1CE = nullptr;
    TTypedSetting* pathTo1C_ = nullptr;
    QToolButton* PathTo1CBtn = nullptr;
    QCheckBox* MinimizeConfCB = nullptr;
    TWineSettingsBox* wine_ = nullptr;
    QCheckBox* BlockAppCB = nullptr;
    QLineEdit* BlockPswE = nullptr;
    QCheckBox* BlockMultiTaskCB = nullptr;

    QCheckBox* DetailMesCB = nullptr;
    QCheckBox* NoClose1CCB = nullptr;
    QCheckBox* ShowConfMsgCB = nullptr;
    QCheckBox* ConfErrOnlyShowCB = nullptr;
    QCheckBox* AutoOffCB = nullptr;
    QCheckBox* SaveLogCB = nullptr;
    QLabel* OldFileL = nullptr;
    QLabel* ServiceStartL = nullptr;
    QSpinBox* OldFileSE = nullptr;

    QCheckBox* ShowInTrayCB = nullptr;
    QCheckBox* SoundAlertCB = nullptr;
    QSpinBox* SoundTimeoutSE = nullptr;
    QLabel* SoundTimeoutL = nullptr;
    QLabel* SoundFilenameL = nullptr;
    QLineEdit* SoundFilenameE = nullptr;
    TTypedSetting* soundFilename_ = nullptr;
    QToolButton* SoundFilenameBtn = nullptr;
    QToolButton* PlaySoundBtn = nullptr;
};
