#pragma once

#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/resource.h>

namespace testsupport {

// A real file system that fills after a given number of bytes: a tmpfs of
// that size mounted on a fresh folder, unmounted again when the object goes.
// Mounting needs root; Mounted() is false otherwise, with the reason in
// Error().
class SmallFileSystem {
public:
    explicit SmallFileSystem(qint64 bytes);
    ~SmallFileSystem();
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool Mounted() const { return mounted_; }
    QString Error() const { return error_; }
    QString Path(const QString& relative = {}) const;

private:
    QTemporaryDir mountPoint_;
    bool mounted_ = false;
    QString error_;
};

// Skips the test loudly (fails it on CI) when the file system could not be mounted.
#define REQUIRE_MOUNTED(fs)                                                            \
    do {                                                                               \
        if (!(fs).Mounted()) {                                                         \
            if (::testsupport::OnCi()) FAIL() << (fs).Error().toStdString();           \
            else GTEST_SKIP() << (fs).Error().toStdString();                           \
        }                                                                              \
    } while (0)

// While this object lives, every file this process writes fails with EFBIG
// once it would grow past the limit: a file that fills after N bytes, as a
// full disk makes it, at the kernel's file boundary.
class FileSizeLimit {
public:
    explicit FileSizeLimit(qint64 bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit old_{};
    void (*oldHandler_)(int) = nullptr;
};

} // namespace testsupport
