#pragma once

#include <QString>
#include <QStringList>

// Where the demo keeps everything, below one folder of its own:
//   home/            the program folder (QUORVANDEL_HOME)
//   ib/central/      the central infobase CB, peers 0A and 0B (onec-sim)
//   ib/shop-0a/ ...  the peripheral infobases, each with CB as its peer
//   share/           the folder the archives travel through
//   distribute/      the files the centre hands out with its archives
struct TDemoLayout {
    explicit TDemoLayout(const QString& root);

    QString Root;
    QString Home() const { return Root + QStringLiteral("/home"); }
    QString Share() const { return Root + QStringLiteral("/share"); }
    QString Distribute() const { return Root + QStringLiteral("/distribute"); }
    QString Central() const { return Root + QStringLiteral("/ib/central"); }
    QString Shop(const QString& code) const { return Root + QStringLiteral("/ib/shop-") + code.toLower(); }
    // The injected files a shop has received.
    QString Received(const QString& code) const { return Shop(code) + QStringLiteral("/received"); }

    // The path below the root, for messages.
    QString Short(const QString& path) const;

    static inline const QString CentralCode = QStringLiteral("CB");
    static inline const QStringList ShopCodes = {QStringLiteral("0A"), QStringLiteral("0B")};
    static inline const QString CentralName = QStringLiteral("Центр");
    static QString ShopName(const QString& code) { return QStringLiteral("Магазин ") + code; }
};

// The program settings and the three exchanges, written through the
// program's own storage code. Gives an empty text or what went wrong.
QString SetUpDemoHome(const TDemoLayout& layout, const QString& oneCProgram, const QString& zipPassword);

// What the exchange did, read from the history, the database, the shared
// folder and the infobases. Gives the problems found; none means it worked.
QStringList PrintDemoSummary(const TDemoLayout& layout);
