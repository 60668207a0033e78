#include "TestSupport.h"
#include "ToolRun.h"

#include "core/engine/zip/ZipArchive.h"

#include <QDir>

#include <random>

using namespace testsupport;

namespace {

struct TAesCase {
    const char* method; // 7-Zip's -mem value
    quint16 encryption;
};

void PrintTo(const TAesCase& c, std::ostream* os)
{
    *os << c.method;
}

// The files of an exchange's extras: one too short for AE-2's CRC rule, one
// that 7-Zip stores (noise), one it deflates, one of several pieces.
QMap<QString, QByteArray> Contents()
{
    std::mt19937 random(11);
    QByteArray noise;
    for (int i = 0; i < 5000; ++i)
        noise += char(random() & 0xFF);
    return {{"short.txt", "short"},
            {"noise.bin", noise},
            {"report.txt", QStringLiteral("Накладная №1 ").repeated(200).toUtf8()},
            {"big.txt", QByteArray("line of a long report\r\n").repeated(20000)}};
}

class WinZipAesTest : public SandboxTest, public ::testing::WithParamInterface<TAesCase> {
protected:
    // An archive as 7-Zip on a peer writes it with AES (WinZip AE-2).
    QString MakeArchive(const QString& password)
    {
        const QMap<QString, QByteArray> contents = Contents();
        for (auto it = contents.cbegin(); it != contents.cend(); ++it)
            WriteFile(Path("files/" + it.key()), it.value());
        const QString archive = Path("aes.zip");
        const TToolRun made = RunTool("/bin/sh",
                                      {"-c", "cd \"$1\" && exec 7z a -tzip -mem=$2 -p\"$3\" \"$4\" .", "sh",
                                       Path("files"), GetParam().method, password, archive});
        EXPECT_EQ(made.exitCode, 0) << made.output.toStdString();
        return archive;
    }
};

// Every entry reads back whole with the password, the short and the long,
// stored and deflated, whatever the key length.
TEST_P(WinZipAesTest, EveryEntryReadsBack)
{
    REQUIRE_TOOL("7z");
    // 7-Zip on Linux takes only ASCII passwords for AES on its command line.
    const QString archive = MakeArchive("Secret-1");
    TZipArchive zip;
    ASSERT_TRUE(zip.Open(archive, TZipArchive::TMode::Read, "the traditional form, unused"));
    zip.SetAesPassword("Secret-1");
    const QMap<QString, QByteArray> contents = Contents();
    const QList<TZipEntry> entries = zip.Entries();
    ASSERT_EQ(entries.size(), contents.size());
    for (const TZipEntry& entry : entries) {
        SCOPED_TRACE(entry.name.toStdString());
        EXPECT_EQ(entry.encryptionMethod, GetParam().encryption);
        QByteArray data;
        ASSERT_TRUE(zip.ExtractToMemory(entry, data)) << zip.LastError().toStdString();
        EXPECT_TRUE(data == contents.value(entry.name)) << "content differs";
    }
}

// A wrong password is a wrong password; damaged data is damage, told by the
// authentication code, never a password problem.
TEST_P(WinZipAesTest, WrongPasswordAndDamageAreToldApart)
{
    REQUIRE_TOOL("7z");
    const QString archive = MakeArchive("secret");
    {
        TZipArchive zip;
        ASSERT_TRUE(zip.Open(archive, TZipArchive::TMode::Read, "wrong"));
        const std::optional<TZipEntry> entry = zip.Find("report.txt");
        ASSERT_TRUE(entry);
        QByteArray data;
        EXPECT_FALSE(zip.ExtractToMemory(*entry, data));
        EXPECT_TRUE(zip.PasswordRefused());
        EXPECT_TRUE(zip.LastError().contains("неверный пароль")) << zip.LastError().toStdString();
    }
    // One bit of each entry's encrypted data flipped, past salt and check.
    QByteArray bytes = ReadFile(archive);
    for (qsizetype at = bytes.indexOf("PK\x03\x04"); at >= 0; at = bytes.indexOf("PK\x03\x04", at + 1)) {
        const int nameLength = uchar(bytes[at + 26]) | uchar(bytes[at + 27]) << 8;
        const int extraLength = uchar(bytes[at + 28]) | uchar(bytes[at + 29]) << 8;
        bytes[at + 30 + nameLength + extraLength + 20] = char(bytes[at + 30 + nameLength + extraLength + 20] ^ 1);
    }
    WriteFile(Path("damaged.zip"), bytes);
    TZipArchive zip;
    ASSERT_TRUE(zip.Open(Path("damaged.zip"), TZipArchive::TMode::Read, "secret"));
    for (const TZipEntry& entry : zip.Entries()) {
        SCOPED_TRACE(entry.name.toStdString());
        QByteArray data;
        EXPECT_FALSE(zip.ExtractToMemory(entry, data));
        EXPECT_FALSE(zip.PasswordRefused());
        EXPECT_FALSE(zip.LastError().contains("пароль")) << zip.LastError().toStdString();
        EXPECT_TRUE(zip.LastError().contains("повреждена") || zip.LastError().contains("повреждены"))
            << zip.LastError().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(KeyLengths, WinZipAesTest,
                         ::testing::Values(TAesCase{"AES256", 0x0103}, TAesCase{"AES128", 0x0101}),
                         [](const auto& info) { return std::string(info.param.method); });

} // namespace
