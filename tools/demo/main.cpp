#include "DemoLayout.h"

#include <QCoreApplication>
#include <QTextStream>

// quorvandel-demo setup <demo folder> <1C program>
//   writes the program settings and the exchanges into <demo folder>/home;
//   the zip password comes from QUORVANDEL_DEMO_ZIP_PASSWORD.
// quorvandel-demo summary <demo folder>
//   prints what the exchange did; exit code 1 when it did not work.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    QTextStream err(stderr);
    if (args.size() == 3 && args[0] == u"setup") {
        const QString failure = SetUpDemoHome(TDemoLayout(args[1]), args[2], qEnvironmentVariable("QUORVANDEL_DEMO_ZIP_PASSWORD"));
        if (failure.isEmpty())
            return 0;
        err << "демо: " << failure << '\n';
        return 1;
    }
    if (args.size() == 2 && args[0] == u"summary") {
        const QStringList problems = PrintDemoSummary(TDemoLayout(args[1]));
        for (const QString& problem : problems)
            err << "демо: НЕ ПОЛУЧИЛОСЬ: " << problem << '\n';
        return problems.isEmpty() ? 0 : 1;
    }
    err << "usage: quorvandel-demo setup <folder> <1C program> | summary <folder>\n";
    return 2;
}
