#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

// A settings file in the Windows private-profile format: "[Section]" lines and
// "Key=Value" lines. Sections and keys are compared without regard to letter
// case; the order of lines, comments, unknown sections and keys and lines that
// are neither are kept as they were read. Values are trimmed and one pair of
// enclosing quotes is removed, as Windows reads them.
class TIniFile {
public:
    enum class TLoad { Read, Missing, Unreadable };
    // The object is empty unless the file was read. Unreadable: the file
    // cannot be opened or read, is not a regular file, is larger than a
    // settings file can be (2 MiB or 100,000 lines); error then gives the
    // reason. It is never opened
    // blocking and never read beyond the bound.
    // The file is UTF-8; one that is not valid UTF-8 is decoded with the code
    // page its own "Main" section names in the key "CodePage" (else CP1251).
    TLoad Load(const QString& path, QString* error = nullptr);
    // The first of duplicate keys wins; `def` only when the key is absent.
    QString Value(const QString& section, const QString& key, const QString& def = {}) const;
    bool Contains(const QString& section, const QString& key) const;
    // The keys of a section with their values in file order; of duplicate
    // keys only the first.
    QList<QPair<QString, QString>> Entries(const QString& section) const;
    QStringList Keys(const QString& section) const;
    // Changes the first occurrence, else adds the key at the end of the
    // section, else adds the section at the end.
    void SetValue(const QString& section, const QString& key, const QString& value);
    // Written as UTF-8 to a temporary file that is fsynced and checked before
    // it is renamed into place; false with the reason in error when any step
    // fails (a full disk), and then the old file is untouched.
    bool Save(const QString& path, QString* error = nullptr) const;

    // The text Save writes.
    QByteArray ToUtf8() const;
    void Parse(const QString& text);

private:
    struct TLine {
        QString Text;   // the line as it stands in the file
        QString Key;    // empty when the line holds no key
        QString Value;
    };
    struct TSection {
        bool Named = false; // false for the lines before the first section
        QString Name;
        QString Header;     // the "[Name]" line as it stands in the file
        QList<TLine> Lines;
        QHash<QString, qsizetype> FirstLine; // case-folded key -> index in Lines
    };

    struct TPlace {
        qsizetype Section, Line;
    };

    std::optional<TPlace> Locate(const QString& section, const QString& key) const;
    const TLine* Find(const QString& section, const QString& key) const;

    QList<TSection> sections_;
};
