/*
 * Passes commands and settings changes to the session and brings refusals back to the window that
 * asked. Answers may come after the call has returned, so the callbacks hold copies and check a
 * QPointer to the window before using it.
 */
#include "ui/common/SessionCalls.h"

#include "ui/common/Dialogs.h"

#include <QLineEdit>
#include <QPointer>
#include <QWidget>
#include <exception>

void RunSessionCommand(TProgramSession& session, const TSessionCommand& command, QWidget* parent,
                       const QString& title, std::function<void(const QString& reason)> refused)
{
    // The answer of another instance may come after the window has gone.
    const QPointer<QWidget> window(parent);
    const auto refuse = [window, title, refused](const QString& reason) {
        if (!window)
            return;
        if (refused)
            refused(reason);
        else
            Dialogs::Error(window, title, reason);
    };
    try {
        session.Run(command, [refuse](const TCommandAnswer& answer) {
            if (!answer.Taken)
                refuse(answer.Refusal);
        });
    } catch (const std::exception& error) {
        // An exception from Run takes the same path as a refused answer, so the caller has one
        // kind of failure to handle.
        refuse(QString::fromUtf8(error.what()));
    }
}

void ChangeSessionSettings(TProgramSession& session, std::function<void(TProgramSettings&)> edit, QWidget* parent,
                           std::function<void()> answered)
{
    const QPointer<QWidget> window(parent);
    session.ChangeSettings(std::move(edit), [window, answered = std::move(answered)](const QString& error) {
        if (!window)
            return;
        if (!error.isEmpty())
            Dialogs::Error(window, QStringLiteral("Кворвандел"),
                           QStringLiteral("Настройки программы не изменены. ") + error);
        // The window is checked again because the error box runs its own event loop, in which the
        // window may be destroyed.
        if (answered && window)
            answered();
    });
}

void SetTextKeepingCursor(QLineEdit& edit, const QString& text)
{
    if (edit.text() != text)
        edit.setText(text);
}
