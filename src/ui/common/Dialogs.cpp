/*
 * Shows message boxes and file pickers, or answers them from queues without opening anything. Each
 * call first tries to take a prepared answer or name from one shared hook state, and the real
 * modal dialog opens only while the hooks are not armed. Box texts are recorded before that
 * choice, so they pile up in both modes until they are collected; the file pickers record nothing.
 */
#include "ui/common/Dialogs.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <deque>

namespace {

struct THooks {
    bool armed = false;
    std::deque<TAnswer> answers;
    std::deque<QString> names;
    QStringList shown;
};

THooks& Hooks()
{
    static THooks hooks;
    return hooks;
}

// Gives the prepared answer, if the hooks are armed; the real box otherwise.
bool TakePreparedAnswer(TAnswer& answer)
{
    THooks& hooks = Hooks();
    if (!hooks.armed)
        return false;
    if (hooks.answers.empty()) {
        answer = TAnswer::Cancel;
    } else {
        answer = hooks.answers.front();
        hooks.answers.pop_front();
    }
    return true;
}

// Returns true whenever the hooks are armed, even with no name left, so callers must go by the
// result and not by whether name is empty.
bool TakePreparedName(QString& name)
{
    THooks& hooks = Hooks();
    if (!hooks.armed)
        return false;
    if (hooks.names.empty()) {
        name.clear();
    } else {
        name = hooks.names.front();
        hooks.names.pop_front();
    }
    return true;
}

void Note(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text)
{
    Hooks().shown << text;
    // A note uses up one queued answer although its value is dropped. With a single Yes queued, an
    // Inform followed by an Ask spends the Yes on the note, and the question then gets Cancel,
    // returned as No.
    TAnswer ignored;
    if (TakePreparedAnswer(ignored))
        return;
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

} // namespace

namespace Dialogs {

TAnswer Ask(QWidget* parent, const QString& title, const QString& text)
{
    Hooks().shown << text;
    TAnswer answer;
    if (TakePreparedAnswer(answer))
        return answer == TAnswer::Yes ? TAnswer::Yes : TAnswer::No;
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
    // Names come from the user: "<b>" in one is text, not markup.
    box.setTextFormat(Qt::PlainText);
    QPushButton* yes = box.addButton(QStringLiteral("Да"), QMessageBox::YesRole);
    QPushButton* no = box.addButton(QStringLiteral("Нет"), QMessageBox::NoRole);
    // No is both the default and the escape button, so neither a stray Enter nor Esc confirms.
    box.setDefaultButton(no);
    box.setEscapeButton(no);
    box.exec();
    return box.clickedButton() == yes ? TAnswer::Yes : TAnswer::No;
}

void Inform(QWidget* parent, const QString& title, const QString& text)
{
    Note(parent, QMessageBox::Information, title, text);
}

void Warn(QWidget* parent, const QString& title, const QString& text)
{
    Note(parent, QMessageBox::Warning, title, text);
}

void Error(QWidget* parent, const QString& title, const QString& text)
{
    Note(parent, QMessageBox::Critical, title, text);
}

QString OpenFileName(QWidget* parent, const QString& caption, const QString& folder, const QString& filter)
{
    QString name;
    if (TakePreparedName(name))
        return name;
    return QFileDialog::getOpenFileName(parent, caption, folder, filter);
}

QString SaveFileName(QWidget* parent, const QString& caption, const QString& folder, const QString& filter)
{
    QString name;
    if (TakePreparedName(name))
        return name;
    return QFileDialog::getSaveFileName(parent, caption, folder, filter);
}

QString ExistingFolder(QWidget* parent, const QString& caption, const QString& folder)
{
    QString name;
    if (TakePreparedName(name))
        return name;
    return QFileDialog::getExistingDirectory(parent, caption, folder);
}

void SetNextAnswer(TAnswer answer)
{
    // Preparing an answer arms the hooks as a whole, so the real file pickers stop opening too.
    Hooks().armed = true;
    Hooks().answers.push_back(answer);
}

void SetNextFileName(const QString& name)
{
    Hooks().armed = true;
    Hooks().names.push_back(name);
}

void ArmTestHooks(bool armed)
{
    THooks& hooks = Hooks();
    hooks.armed = armed;
    // Both queues are emptied whether arming or disarming, so leftovers don't reach the next test;
    // the recorded texts stay until TakeShownTexts.
    hooks.answers.clear();
    hooks.names.clear();
}

QStringList TakeShownTexts()
{
    QStringList shown;
    shown.swap(Hooks().shown);
    return shown;
}

} // namespace Dialogs
