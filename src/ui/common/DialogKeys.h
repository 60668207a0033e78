#pragma once

#include <functional>

class QDialog;

// The keys every dialog answers from any of its controls: Esc closes it as
// cancelled (QDialog's own) and Ctrl+Enter, on either Enter key, runs confirm,
// which for a plain dialog is accept(). The buttons' hints name the keys.
void InstallConfirmKey(QDialog& dialog, std::function<void()> confirm = {});
