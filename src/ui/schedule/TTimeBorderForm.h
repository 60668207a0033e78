#pragma once

#include "ui/schedule/TimeWindow.h"

#include <QDialog>

class QCheckBox;
class QGroupBox;
class QLabel;
class QTimeEdit;

// "Границы времени": the daily time window and weekdays of an
// every-N-minutes schedule entry.
class TTimeBorderForm : public QDialog {
    Q_OBJECT
public:
    explicit TTimeBorderForm(QWidget* parent = nullptr);

    void Fill(const TTimeWindow& window);
    // Every value as the controls hold it, also while the window is off.
    TTimeWindow Window() const;

private:
    void ApplyWindowRule();

    QCheckBox* TimeBorderCB;
    QLabel* fromLabel_;
    QTimeEdit* FromDTP;
    QLabel* toLabel_;
    QTimeEdit* ToDTP;
    QGroupBox* DaysGB;
    QCheckBox* dayBoxes_[7];
    QCheckBox* PrecTimeCB;
};

// Opens the dialog on window; on "Ok" takes the values over and gives true.
bool EditTimeBorders(QWidget* parent, TTimeWindow& window);
