#pragma once

#include <QString>
#include <QtGlobal>

// A nameless temporary file in a given folder: it is removed from the folder
// as soon as it is made, so it goes away with its descriptor however the
// program ends. Where the file system keeps the name of an open file (some
// network shares), the name is removed when the object goes.
class TScratchFile {
public:
    TScratchFile() = default;
    ~TScratchFile();
    TScratchFile(const TScratchFile&) = delete;
    TScratchFile& operator=(const TScratchFile&) = delete;

    // errno is left for the caller on failure.
    bool Create(const QString& folder);
    bool IsOpen() const { return fd_ >= 0; }
    void Close();
    bool Write(const char* data, qint64 size);
    bool Rewind();
    // Bytes read, 0 at the end, -1 on an error.
    qint64 Read(char* data, qint64 size);

private:
    int fd_ = -1;
    QByteArray keptName_;
};
