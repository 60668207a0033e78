#pragma once

#include "RecordingJob.h"
#include "ScopedProgramFolder.h"
#include "TestSupport.h"
#include "ToolRun.h"
#include "core/engine/zip/ZipArchive.h"
#include "core/storage/SettingsDatabase.h"

#include <QDateTime>
#include <QMap>
#include <QStringList>

#include <memory>
#include <optional>

// A row of file_shot or file_shot2 as the tests read it back.
struct TShotRow {
    QString file;
    QDateTime modified;
    qint64 size = 0;
};

// A sandbox that is the program folder (QUORVANDEL_HOME), with a settings
// database holding two exchanges: side A and side B of one exchange pair.
class ContentsTest : public testsupport::SandboxTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // A file with the given content and modification moment.
    QString MakeFile(const QString& relative, const QByteArray& content,
                     const QDateTime& modified = QDateTime(QDate(2026, 3, 5), QTime(9, 1, 2)));
    // A fresh archive as the Configurator leaves it: one data entry.
    QString MakeExchangeArchive(const QString& relative, const QString& password = {});
    // Entry name -> content (folders left out); fails the test when unreadable.
    QMap<QString, QByteArray> ArchiveContents(const QString& archive, const QString& password = {});
    QStringList EntryNames(const QString& archive);
    QList<TShotRow> Rows(const QString& table, int exchangeId);
    void AddRow(const QString& table, int exchangeId, const TShotRow& row);

    std::unique_ptr<TSettingsDatabase> db_;
    int sideA_ = 0;
    int sideB_ = 0;
    testsupport::TRecordingJob job_;
    std::optional<testsupport::TScopedProgramFolder> programFolder_;
};

// Files under folder, relative paths with "/", and their contents.
QMap<QString, QByteArray> FolderContents(const QString& folder);
