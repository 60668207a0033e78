#pragma once

class QWidget;
class TProgramSession;
class TAuthForm;

// The lock of the window: when the program is locked, asks for the lock
// password with the caption "Программа заблокирована" until it is right
// ("Пароль не верный!" after each wrong one, the field preset with the last
// attempt) or the user cancels; the password is checked off the main thread,
// the prompt staying responsive meanwhile. True when the window may open: the
// program was not locked, or the password was right (the lock is released).
bool UnlockWindow(TProgramSession& session, TAuthForm& prompt);
