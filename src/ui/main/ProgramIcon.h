#pragma once

#include <QIcon>
#include <QPixmap>

// The program's emblem, drawn rather than shipped: two infobases with the
// exchange arrows between them.
QPixmap ProgramPicture(int size);
QIcon ProgramIcon();
