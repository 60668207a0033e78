/*
 * Creates the temporary files that hold a letter, making their folder first when it is missing.
 */
#include "core/engine/mail/MailWorkFile.h"

#include "core/engine/mail/MailError.h"
#include "platform/ProgramFolder.h"

#include <QDir>

std::unique_ptr<QTemporaryFile> NewMailWorkFile()
{
    const QString folder = ProgramPath(QStringLiteral("TempFiles"));
    QDir().mkpath(folder);
    auto file = std::make_unique<QTemporaryFile>(folder + QStringLiteral("/mail-XXXXXX.eml"));
    // A folder that could not be made shows up here, as a failed open.
    if (!file->open())
        throw TMailError(QStringLiteral("Не удалось создать временный файл в \"%1\": %2").arg(folder, file->errorString()));
    return file;
}
