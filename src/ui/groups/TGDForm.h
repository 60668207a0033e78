#pragma once

#include "core/storage/GroupAction.h"
#include "core/storage/RecordLists.h"

#include <QDialog>
#include <QList>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTimeEdit;
class QVBoxLayout;
class TProgramSession;
class TSettingsSave;
class TItemDoForm;

// The group action editor "Настройка группового действия": the action's
// schedule, poll period and time-out, and its conditions and actions as rows.
// Made fresh for each opening.
class TGDForm : public QDialog {
    Q_OBJECT
public:
    explicit TGDForm(TProgramSession& session, QWidget* parent = nullptr);

    // Each shows the editor modally; true when the user confirmed and the
    // action with its items was stored. EditGroupAction gives false without
    // showing anything when the action does not exist.
    bool NewGroupAction();
    bool EditGroupAction(int id);

    // -1 while the action is new.
    int GroupActionId() const { return id_; }
    const QList<TItemDoForm*>& Conditions() const { return conditions_; }
    const QList<TItemDoForm*>& Actions() const { return actions_; }

public Q_SLOTS:
    void accept() override;

private:
    bool Prepare();
    void Put(const GroupAction& g);
    GroupAction Values() const;
    void Confirm();
    void ApplyScheduleRules();
    TItemDoForm* AddRow(bool action, const GroupActionItem* item);
    void RemoveRow(TItemDoForm* row);
    void ShowHelp();

    TProgramSession& session_;
    int id_ = -1;
    TSettingsSave* save_ = nullptr;
    GroupAction loaded_;
    QList<TExchangeListRow> exchanges_;
    QList<TItemDoForm*> conditions_;
    QList<TItemDoForm*> actions_;

    QLineEdit* NameEdit = nullptr;
    QCheckBox* AutoCB = nullptr;
    QComboBox* TypeCB = nullptr;
    QLabel* TimeLabel = nullptr;
    QTimeEdit* TimeTE = nullptr;
    QLabel* IntervalLabel = nullptr;
    QSpinBox* IntervalSE = nullptr;
    QPushButton* CondAddBtn = nullptr;
    QSpinBox* Period1SE = nullptr;
    QVBoxLayout* CondRows = nullptr;
    QPushButton* ActAddBtn = nullptr;
    QSpinBox* Period2SE = nullptr;
    QVBoxLayout* ActRows = nullptr;
    QPushButton* OkBtn = nullptr;
    QPushButton* CancelBtn = nullptr;
};
