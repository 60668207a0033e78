#pragma once

#include <functional>

class QDialog;
class QWidget;

// What every dialog of the program shares:
// - it is modal to its parent window only, so that the help window beside it
//   stays usable (links, scrolling) while it is open;
// - Esc closes it as cancelled (QDialog's own) and Ctrl+Enter, on either
//   Enter key, runs confirm, which for a plain dialog is accept(); the
//   buttons' hints name the keys;
// - plain Enter confirms nothing and presses no button, whatever control has
//   the focus (a field, a button, the "Помощь" link);
// - the mouse wheel changes only a focused control (KeepWheelToFocusedControls).
void SetUpDialog(QDialog& dialog, std::function<void()> confirm = {});

// For every window of the program: a spin box, time field or drop-down list
// changes by the mouse wheel only while it has the focus; otherwise the
// wheel scrolls the list or page the control stands in. The wheel no longer
// gives such a control the focus. Installed once for the application.
void KeepWheelToFocusedControls();

// Scrolls the list a new row was added to so that the row is in sight, once
// the list has laid it out.
void ScrollIntoView(QWidget& row);
