#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <stdexcept>

// A failed write of the registry store: a Russian text for the history.
// what() is UTF-8.
class TRegistryError : public std::runtime_error {
public:
    explicit TRegistryError(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    QString Message() const { return message_; }

private:
    QString message_;
};

// The registry keys the 1C program reads under HKEY_CURRENT_USER, kept in a
// file laid out as a registry export ("REGEDIT4" header, UTF-8 text): key
// paths and value names are those of the Windows registry, so an
// administrator can read it. It serves a 1C that is a Linux program; a
// Windows one gets its keys in its Wine prefix. Keys and value names compare
// without regard to letter case, as in the registry. Every call reads the file afresh and every
// change is written to a temporary file renamed into place, under one lock for
// all threads. A file that is missing reads as empty; lines that cannot be
// understood are kept as they are and otherwise ignored.
class TOneCRegistry {
public:
    explicit TOneCRegistry(const QString& filePath);

    // The store of this installation: "OneCRegistry.reg" in the program folder.
    static TOneCRegistry ForProgram();

    QString FilePath() const { return filePath_; }

    bool KeyExists(const QString& key) const;
    // Creates the key when missing. Throws TRegistryError when the file
    // cannot be written.
    void CreateKey(const QString& key);
    // A string value; nothing when the key, the value or a string is missing.
    std::optional<QString> StringValue(const QString& key, const QString& name) const;
    std::optional<quint32> IntegerValue(const QString& key, const QString& name) const;
    // The names of the key's values, in file order; none when the key is missing.
    QStringList ValueNames(const QString& key) const;
    // Create the key when missing; throw TRegistryError when the file cannot be written.
    void SetString(const QString& key, const QString& name, const QString& value);
    void SetInteger(const QString& key, const QString& name, quint32 value);

private:
    QString filePath_;
};
