#pragma once

#include <QList>
#include <QString>

// The drives of a Wine prefix as its "dosdevices" folder maps them ("c:" ->
// ../drive_c, "z:" -> /), for turning Linux paths into the form a Windows
// program reads and back, the way winepath does.
class TDriveMap {
public:
    explicit TDriveMap(const QString& prefix);

    // "Z:\home\base\Shop" for "/home/base/Shop": the drive whose folder holds
    // the path most closely (C: before Z: for the prefix's own drive_c).
    // Parts of the path that do not exist yet (a log to be written) are kept
    // as given. Empty when no drive holds the path.
    QString ToWindows(const QString& path) const;
    // The Linux path of a Windows path on one of the drives ("C:\x" or "c:/x");
    // empty for anything else.
    QString ToLinux(const QString& windowsPath) const;
    bool IsEmpty() const { return drives_.isEmpty(); }

private:
    struct TDrive {
        QChar Letter;   // upper case
        QString Folder; // canonical, no trailing "/" (the root is "")
    };
    QList<TDrive> drives_;
};
