// The header block of a letter as "TOP i 0" brings it: subject (RFC 2047 in
// any charset, raw 8-bit text), date, and the attachment name rules.
#include "FuzzSupport.h"
#include "core/engine/mail/AttachmentName.h"
#include "core/engine/mail/IncomingLetter.h"
#include "core/engine/mail/MailSubject.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    InitFuzzApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = FuzzBytes(data, size);
    const TLetterHeaders headers = ParseLetterHeaders(bytes, "CP1251");
    SafeAttachmentName(headers.Subject);
    SubjectMatchesCode(headers.Subject, QStringLiteral("ЦБ"), QStringLiteral("ЦБ1.zip"), true);
    LetterDate(bytes.left(200));
    SafeAttachmentName(QString::fromUtf8(bytes));
    return 0;
}
