#include "DemoLayout.h"

#include "core/storage/ExchangeSettings.h"
#include "core/storage/ProgramSettings.h"
#include "core/storage/SettingsDatabase.h"
#include "core/storage/StorageError.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

namespace {

// The files the centre hands out; one in a subfolder, which the mask "*.*" enters.
const QList<QPair<QString, QByteArray>> kDistributedFiles = {
    {QStringLiteral("Прайс-лист.txt"), QByteArrayLiteral("Стол 1500\r\nСтул 700\r\n")},
    {QStringLiteral("Бланки/Накладная.txt"), QByteArrayLiteral("Накладная № ___ от ___\r\n")},
};

// A failed mkpath is not tested here because opening the file below it then fails too. QSaveFile
// replaces the target at commit, so a short write leaves no half-written file under the final
// name.
bool WriteWholeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.commit();
}

ExchangeSettings DemoExchange(const QString& name, const QString& infobase, const QString& codes, const QString& password)
{
    ExchangeSettings e = NewExchangeSettings();
    e.Name = name;
    e.OneSPath = infobase;
    e.BaseCode = codes;
    e.RecMailFTP = kTransportLocal;
    e.SendMailFTP = kTransportLocal;
    e.RecDir = infobase + QStringLiteral("/in");
    e.SendZipPsw = password;
    e.SendAttachLog = FlagText(true);
    e.RecExtrLog = FlagText(true);
    // The rounds follow each other within seconds, closer than a zip entry's date resolves.
    e.RecCheckOldFile = FlagText(false);
    // Kept, so that the summary can show what arrived.
    e.RecDelLocFileAfter = false;
    e.OneSTimeout = 1;
    return e;
}

} // namespace

QString SetUpDemoHome(const TDemoLayout& layout, const QString& oneCProgram, const QString& zipPassword)
{
    if (!QDir().mkpath(layout.Share()))
        return QStringLiteral("не удалось создать папку \"%1\"").arg(layout.Share());
    for (const auto& [name, data] : kDistributedFiles)
        if (!WriteWholeFile(layout.Distribute() + u'/' + name, data))
            return QStringLiteral("не удалось записать \"%1\"").arg(layout.Distribute() + u'/' + name);
    for (const QString& code : TDemoLayout::ShopCodes)
        QDir().mkpath(layout.Shop(code) + QStringLiteral("/in"));

    TProgramSettings settings;
    settings.SetPathTo1C(oneCProgram);
    settings.SetSaveLog(true);
    settings.SetShowInTray(false);
    settings.SetSoundAlert(false);
    QDir().mkpath(layout.Home());
    if (!settings.Write(layout.Home() + QStringLiteral("/Quorvandel.ini")))
        return QStringLiteral("не удалось записать Quorvandel.ini");

    // Storage errors arrive as exceptions; the catch turns them into the returned text, so the
    // caller has one way to see failure.
    try {
        TSettingsDatabase db(layout.Home() + QStringLiteral("/bases.db"));
        db.Open();
        db.Upgrade();

        // The centre: one archive per shop in its CP folder, copied to
        // share/<code>0.zip; the shops' archives come from share/<code>1.zip.
        ExchangeSettings centre = DemoExchange(TDemoLayout::CentralName, layout.Central(),
                                               TDemoLayout::ShopCodes.join(u','), zipPassword);
        // The centre has two peers, so it is given the folder with a trailing slash, while each
        // shop below names one exact file.
        centre.SendLocalFilename = layout.Share() + u'/';
        centre.RecLocalFilename = layout.Share() + u'/';
        centre.InjSend = FlagText(true);
        centre.InjSendPath = layout.Distribute();
        centre.InjSendMask = QStringLiteral("*.*");
        centre.InjSendType = 1; // only what a shop has not reported as received
        InsertExchange(db, centre);

        for (const QString& code : TDemoLayout::ShopCodes) {
            ExchangeSettings shop = DemoExchange(TDemoLayout::ShopName(code), layout.Shop(code),
                                                 TDemoLayout::CentralCode, zipPassword);
            // For 0A the archive is built as ib/shop-0a/out/0A1.zip, copied to share/0A1.zip, and
            // the answer is read from share/0A0.zip. Shop() lowers the case of the folder, while
            // the archive names keep the code as written.
            shop.SendFile = layout.Shop(code) + QStringLiteral("/out/") + code + QStringLiteral("1.zip");
            shop.SendLocalFilename = layout.Share() + u'/' + code + QStringLiteral("1.zip");
            shop.RecLocalFilename = layout.Share() + u'/' + code + QStringLiteral("0.zip");
            shop.InjRec = FlagText(true);
            shop.InjRecPath = layout.Received(code);
            InsertExchange(db, shop);
        }
    } catch (const TStorageError& error) {
        return error.Message();
    }
    return {};
}
