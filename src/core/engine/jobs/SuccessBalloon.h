#pragma once

#include <QString>

class TJobHost;

// The tray balloon of a job that has succeeded, when the program setting
// ShowInTray asks for it: the moment ("dd.MM.yyyy HH:mm:ss"), a line break,
// then what was done. Shown on the main thread; the caller waits for it.
void ShowSuccessBalloon(TJobHost& host, const QString& doneText);
