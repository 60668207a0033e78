#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

// A folder holding the given files that nobody may write to, made writable
// again on destruction so the sandbox can be removed.
class TReadOnlyFolder {
public:
    TReadOnlyFolder(const QString& path, const QList<QPair<QString, QByteArray>>& files);
    ~TReadOnlyFolder();
    TReadOnlyFolder(const TReadOnlyFolder&) = delete;
    TReadOnlyFolder& operator=(const TReadOnlyFolder&) = delete;

    QString Path() const { return path_; }
    QString FilePath(const QString& name) const { return path_ + u'/' + name; }

private:
    QString path_;
};

// Folder permissions do not bind root, which the tests may run as: while this
// object lives, the process acts as the user "nobody" (the effective user
// only, so the destructor can switch back).
class TUnprivileged {
public:
    TUnprivileged();
    ~TUnprivileged();
    TUnprivileged(const TUnprivileged&) = delete;
    TUnprivileged& operator=(const TUnprivileged&) = delete;

private:
    bool switched_ = false;
};
