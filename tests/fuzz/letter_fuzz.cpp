// A whole letter as RETR brought it: parts, nested multiparts, forwarded
// letters, attachment names, and saving each attachment.
#include "FuzzSupport.h"
#include "core/engine/mail/IncomingLetter.h"
#include "core/engine/mail/MailError.h"
#include <QDir>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    InitFuzzApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = WriteScratchFile(QStringLiteral("letter.eml"), FuzzBytes(data, size));
    const QString target = FuzzScratchFolder() + QStringLiteral("/attachment");
    try {
        TIncomingLetter letter(path, "CP1251");
        const QList<TIncomingLetter::TPart>& parts = letter.Parts();
        // At most eight parts are saved, which bounds the file work one input can cause.
        for (int i = 0; i < parts.size() && i < 8; ++i) {
            // Caught per part, so a TMailError from one attachment still lets the next be tried;
            // the outer catch covers the constructor.
            try {
                letter.SaveAttachment(i, target);
            } catch (const TMailError&) {
            }
            // Runs after a failed save as well, so the next part never meets a leftover file at
            // the shared target path.
            QFile::remove(target);
        }
    } catch (const TMailError&) {
    }
    return 0;
}
