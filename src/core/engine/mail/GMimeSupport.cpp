#include "core/engine/mail/GMimeSupport.h"

#include <mutex>

void EnsureGMime()
{
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

TParserOptions ParserOptionsFor(const QByteArray& codePage)
{
    EnsureGMime();
    TParserOptions options(g_mime_parser_options_new());
    const QByteArray fallback = codePage.isEmpty() ? QByteArrayLiteral("CP1251") : codePage;
    // The order matters: a single-byte code page accepts nearly any bytes, so UTF-8 has to be
    // tried before it. The null ends the list.
    const char* charsets[] = {"UTF-8", fallback.constData(), nullptr};
    g_mime_parser_options_set_fallback_charsets(options.get(), charsets);
    g_mime_parser_options_set_rfc2047_compliance_mode(options.get(), GMIME_RFC_COMPLIANCE_LOOSE);
    return options;
}
