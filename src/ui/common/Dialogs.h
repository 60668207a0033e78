#pragma once

#include <QString>
#include <QStringList>

class QWidget;

// Every message box and file dialog of the windows goes through here, so that
// a test can give the answer of the next box (or the name picked in the next
// file dialog) before it clicks, and read what the user would have been shown.
// Without a prepared answer the real modal box opens.
enum class TAnswer { Yes, No, Cancel };

namespace Dialogs {

// A question with the buttons "Да" and "Нет"; closing the box or Esc is No.
TAnswer Ask(QWidget* parent, const QString& title, const QString& text);
// A note with one button OK: information, a warning or an error.
void Inform(QWidget* parent, const QString& title, const QString& text);
void Warn(QWidget* parent, const QString& title, const QString& text);
void Error(QWidget* parent, const QString& title, const QString& text);

// The file dialogs; an empty text means the user cancelled.
QString OpenFileName(QWidget* parent, const QString& caption, const QString& folder, const QString& filter);
QString SaveFileName(QWidget* parent, const QString& caption, const QString& folder, const QString& filter);
QString ExistingFolder(QWidget* parent, const QString& caption, const QString& folder);

// Test hooks. Answers and names are used in the order they were set; a box
// shown with nothing prepared while hooks are armed is answered Cancel/No
// and recorded, so a test never hangs in a modal loop.
void SetNextAnswer(TAnswer answer);
void SetNextFileName(const QString& name);
void ArmTestHooks(bool armed);
// The texts of the boxes shown since the last call, oldest first.
QStringList TakeShownTexts();

} // namespace Dialogs
