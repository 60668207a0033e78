#include "ui/exchange/TCheckProgressForm.h"

#include "ui/main/WidgetNames.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>
#include <mutex>
#include <optional>

// Shared by the check's thread, which writes, and the form, which reads.
struct TCheckState {
    std::mutex lock;
    QString step;
    std::optional<TCheckOutcome> outcome;
};

TCheckProgressForm::TCheckProgressForm(QWidget& parent, std::function<void(const TCheckOutcome&)> done)
    : QDialog(&parent), state_(std::make_shared<TCheckState>()), done_(std::move(done))
{
    setObjectName(QStringLiteral("TCheckProgressForm"));
    setWindowTitle(QStringLiteral("Проверка подключения"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setWindowModality(Qt::WindowModal);
    setAttribute(Qt::WA_DeleteOnClose);
    step_ = Named(new QLabel(QStringLiteral("Подготовка…"), this), QStringLiteral("StepL"), QStringLiteral("Шаг проверки"));
    step_->setMinimumWidth(360);
    step_->setWordWrap(true);
    cancel_ = Named(new QPushButton(QStringLiteral("Отменить"), this), QStringLiteral("CancelBtn"));
    cancel_->setToolTip(QStringLiteral("Esc"));
    cancel_->setAutoDefault(false);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancel_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(step_);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    poll_.setInterval(PollIntervalMs);
    connect(&poll_, &QTimer::timeout, this, &TCheckProgressForm::Poll);
    // A cancel (Esc, the button, the window's close) drops the answer to come.
    connect(this, &QDialog::rejected, &poll_, &QTimer::stop);
}

TCheckProgressForm* TCheckProgressForm::Start(QWidget& parent, TCheck check,
                                              std::function<void(const TCheckOutcome&)> done)
{
    auto* form = new TCheckProgressForm(parent, std::move(done));
    QThread* worker = QThread::create([state = form->state_, check = std::move(check)] {
        const TCheckOutcome outcome = check([&state](const QString& step) {
            const std::lock_guard guard(state->lock);
            state->step = step;
        });
        const std::lock_guard guard(state->lock);
        state->outcome = outcome;
    });
    QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    // A check that outlived its dialog ends before the program does.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, worker, [worker] { worker->wait(); });
    worker->start();
    form->poll_.start();
    form->open();
    return form;
}

QString TCheckProgressForm::Step() const
{
    return step_->text();
}

void TCheckProgressForm::Poll()
{
    std::optional<TCheckOutcome> outcome;
    {
        const std::lock_guard guard(state_->lock);
        if (!state_->step.isEmpty())
            step_->setText(state_->step);
        outcome = state_->outcome;
    }
    if (!outcome)
        return;
    poll_.stop();
    const auto done = std::move(done_);
    accept();
    done(*outcome);
}
