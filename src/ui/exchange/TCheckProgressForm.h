#pragma once

#include "core/engine/jobs/ConnectionCheck.h"

#include <QDialog>
#include <QTimer>
#include <functional>
#include <memory>

class QLabel;
class QPushButton;
struct TCheckState;

// What a "Проверить" check shows while it runs: the step it has come to and
// "Отменить" (or Esc), modal to the dialog that asked, without a loop of its
// own. The check runs on a thread of its own that outlives a cancel: its
// late answer is dropped, and nothing waits for it but the program's end.
class TCheckProgressForm : public QDialog {
    Q_OBJECT
public:
    static constexpr int PollIntervalMs = 100;

    using TCheck = std::function<TCheckOutcome(const TCheckStep& step)>;

    // Opens over parent and starts the check; done gets its outcome on the
    // main thread unless the user cancelled first. The form deletes itself.
    static TCheckProgressForm* Start(QWidget& parent, TCheck check, std::function<void(const TCheckOutcome&)> done);

    QString Step() const;
    QPushButton& CancelButton() { return *cancel_; }

private:
    TCheckProgressForm(QWidget& parent, std::function<void(const TCheckOutcome&)> done);
    void Poll();

    std::shared_ptr<TCheckState> state_;
    std::function<void(const TCheckOutcome&)> done_;
    QLabel* step_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QTimer poll_;
};
