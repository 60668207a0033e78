/*
 * Ties Ctrl plus either Enter key to a dialog's confirm action through window-wide shortcuts that
 * the dialog owns.
 */
#include "common/DialogKeys.h"

#include <QDialog>
#include <QShortcut>

void InstallConfirmKey(QDialog& dialog, std::function<void()> confirm)
{
    if (!confirm)
        confirm = [&dialog] { dialog.accept(); };
    // Qt has separate codes for Return and keypad Enter.
    for (const QKeyCombination keys : {Qt::CTRL | Qt::Key_Return, Qt::CTRL | Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(keys), &dialog);
        shortcut->setContext(Qt::WindowShortcut);
        QObject::connect(shortcut, &QShortcut::activated, &dialog, confirm);
    }
}
