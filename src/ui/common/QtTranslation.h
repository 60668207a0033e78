#pragma once

// Qt's own texts in the windows (the file dialogs' buttons and captions, the
// fields' context menus, the boxes' buttons) in Russian, from Qt's Russian
// translation installed with the program. Installed once for the application;
// a missing translation leaves Qt's English texts.
void InstallQtTranslation();
