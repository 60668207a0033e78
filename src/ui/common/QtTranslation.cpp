/*
 * Loads Qt's Russian translation and installs it on the application object, which must exist
 * before the call because it becomes the translator's parent.
 */
#include "ui/common/QtTranslation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

void InstallQtTranslation()
{
    // Evaluated on the first call only, so a failed load is not tried again.
    static const bool installed = [] {
        auto* translator = new QTranslator(QCoreApplication::instance());
        // The program speaks Russian whatever the desktop's language is.
        if (!translator->load(QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("qt"), QStringLiteral("_"),
                              QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
            return false;
        return QCoreApplication::installTranslator(translator);
    }();
    Q_UNUSED(installed);
}
