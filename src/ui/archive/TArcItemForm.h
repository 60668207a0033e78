#pragma once

#include "core/storage/ArchiveTask.h"

#include <QDialog>
#include <QList>
#include <QPointer>
#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QThread;
class QTimeEdit;
class QToolButton;
class TProgramSession;
class TSettingsSave;

// The archive task dialog "Настройка архивации ИБ": every setting of one
// archive task, the infobases registered on this machine with their format
// and users. Made fresh for each opening.
class TArcItemForm : public QDialog {
    Q_OBJECT
public:
    explicit TArcItemForm(TProgramSession& session, QWidget* parent = nullptr);
    ~TArcItemForm() override;

    // Each shows the dialog modally; true when the user confirmed and the task
    // was stored. EditArchiveTask gives false without showing anything when
    // the task does not exist.
    bool NewArchiveTask();
    bool EditArchiveTask(int id);

    // -1 while the task is new.
    int TaskId() const { return id_; }
    // A look-up on this machine is still running.
    bool Working() const { return running_ > 0; }

public Q_SLOTS:
    void accept() override;

private:
    struct TEventGroup {
        QString key;
        QCheckBox* run;
        QLineEdit* command;
        QToolButton* browse;
        QCheckBox* wait;
    };

    QWidget* BuildInfobasePage();
    QWidget* BuildStoragePage();
    QWidget* BuildEventsPage();
    QWidget* BuildSchedulePage();
    void ConnectRules();

    void Put(const ArchiveTask& t);
    ArchiveTask Values() const;
    // The reason the values cannot be stored, empty when they can.
    QString Refusal();
    void Confirm();
    void ShowHelp();

    void ApplyAllRules();
    void ApplyScheduleRules();
    void ApplyStorageRules();
    void ApplyUsersRule();
    void ApplyEventRules();

    void FillInfobaseFolders(bool pickFirst);
    void RefreshInfobase();
    void RunOnWorker(std::function<std::function<void()>()> work);

    TProgramSession& session_;
    int id_ = -1;
    TSettingsSave* save_ = nullptr;
    // The task as loaded: the columns no control shows are stored back as they were.
    ArchiveTask loaded_;
    int running_ = 0;
    int infobaseLookup_ = 0;
    QList<QPointer<QThread>> workers_;

    QLineEdit* NameEdit = nullptr;
    QTabWidget* PageControl1 = nullptr;
    QComboBox* OneSPathCB = nullptr;
    QToolButton* OneSPathBtn = nullptr;
    QLabel* TypeDBLabel = nullptr;
    QComboBox* ArcLoginCB = nullptr;
    QLineEdit* ArcPswEdit = nullptr;
    QCheckBox* AutoCloseOtherCB = nullptr;
    QLabel* AutoClosePauseLabel = nullptr;
    QSpinBox* AutoClosePauseSE = nullptr;
    QCheckBox* HardFreeUsersCB = nullptr;
    QRadioButton* LocalRB = nullptr;
    QRadioButton* FTPRB = nullptr;
    QTabWidget* StorePC = nullptr;
    QLineEdit* ArcPathEdit = nullptr;
    QToolButton* ArcPathBtn = nullptr;
    QTabWidget* FTPPC = nullptr;
    QLineEdit* FTPHostEdit = nullptr;
    QSpinBox* FTPPortSE = nullptr;
    QLineEdit* FTPLoginEdit = nullptr;
    QLineEdit* FTPPswEdit = nullptr;
    QCheckBox* FTPModeCB = nullptr;
    QCheckBox* FTPTLSCB = nullptr;
    QLineEdit* FTPFileEdit = nullptr;
    QComboBox* FTPProxyTypeCB = nullptr;
    QLineEdit* FTPProxyHostEdit = nullptr;
    QLineEdit* FTPProxyPortEdit = nullptr;
    QLineEdit* FTPProxyLoginEdit = nullptr;
    QLineEdit* FTPProxyPswEdit = nullptr;
    QList<TEventGroup> events_;
    QCheckBox* ArcAutoCB = nullptr;
    QRadioButton* DayRB = nullptr;
    QComboBox* AutoDayCB = nullptr;
    QTimeEdit* AutoDayTimeTE = nullptr;
    QRadioButton* MonthRB = nullptr;
    QSpinBox* AutoMonthDaySE = nullptr;
    QLabel* MonthTimeLabel = nullptr;
    QTimeEdit* AutoMonthTimeTE = nullptr;
    QSpinBox* TryCountSE = nullptr;
    QPushButton* OkBtn = nullptr;
    QPushButton* CancelBtn = nullptr;
};
