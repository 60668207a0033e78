#pragma once

#include "core/storage/ScheduleEntry.h"
#include "ui/schedule/TimeWindow.h"

#include <QFrame>
#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTimeEdit;
class TProgramSession;

// One schedule entry on the "Расписание" page of the exchange dialog: when it
// runs, which job, how many tries; it can run its job at once and asks the
// dialog to delete it.
class ScheduleRow : public QFrame {
    Q_OBJECT
public:
    // exchangeId gives the dialog's exchange id (-1 while the exchange is new).
    ScheduleRow(TProgramSession& session, std::function<int()> exchangeId, QWidget* parent = nullptr);

    void Load(const ScheduleEntry& entry);
    // The entry as the controls hold it; Base_id is left to the caller.
    ScheduleEntry Entry() const;
    void SetRunnable(bool runnable);

Q_SIGNALS:
    // The user confirmed deleting the row; the dialog destroys it later, after
    // the button's click has returned.
    void DeleteRequested(ScheduleRow* row);

private:
    void ApplyModeRule();
    void ApplyActionRule();
    void EditWindow();
    void RunNow();
    void AskDelete();

    TProgramSession& session_;
    std::function<int()> exchangeId_;
    TTimeWindow window_;
    // A stored mode the list does not know; saved back unless one is chosen.
    int unknownDay_ = -1;

    QComboBox* DayCB;
    QLabel* timeLabel_;
    QTimeEdit* TimeDTP;
    QLabel* intervalLabel_;
    QSpinBox* IntervalSB;
    QPushButton* TimeBorderBtn;
    QRadioButton* DRecCB;
    QRadioButton* DSendCB;
    QRadioButton* DAutoCB;
    QCheckBox* WriteIfReadCB;
    QCheckBox* MergeRSCH;
    QPushButton* ExecBtn;
    QPushButton* DelTimeBtn;
    QSpinBox* TryCountSE;
};
