/*
 * Packs the same four files with the layer's own writer, Info-ZIP and 7-Zip under the traditional
 * encryption, then reads each archive through TZipArchive with the right password, with wrong ones
 * and after damage. SetUp writes the files to disk and keeps their contents in files_; MakeArchive
 * packs them in that order, and the test compares entry i with files_[i], so the order must stay
 * the same throughout.
 */
#include "TestSupport.h"
#include "ToolRun.h"

#include "core/engine/zip/ZipArchive.h"

#include <QByteArray>
#include <QDir>

#include <random>

using namespace testsupport;

namespace {

// Plain ASCII, so the bytes given to the layer equal the text given to the tools on their command
// lines.
const QByteArray Password = "Pa55-word";

// Entries deflated under the traditional encryption are decrypted by the
// layer itself, whoever made them: the check byte is the checksum's high
// byte, or the time's when the maker wrote a data descriptor.
struct TMaker {
    const char* label;
    const char* tool; // nullptr: the layer's own writer
    QStringList arguments;
};

class OwnDecryptionTest : public SandboxTest, public ::testing::WithParamInterface<TMaker> {
protected:
    // Prepares long text that deflates well, noise that hardly shrinks, a five-byte file and a
    // shorter cut of the text, so that entries differ in size and in how they pack.
    void SetUp() override
    {
        SandboxTest::SetUp();
        // A fixed seed gives the same files on each run.
        std::mt19937 random(11);
        QByteArray text;
        while (text.size() < 300 * 1024)
            text += QByteArray("Номенклатура;1250.00;НДС;Склад ") + QByteArray::number(random() % 100000) + "\r\n";
        QByteArray noise;
        for (int i = 0; i < 40000; ++i)
            noise += char(random() & 0xFF);
        files_ = {{"a.txt", text}, {"b.bin", noise}, {"c.txt", "short"}, {"d.txt", text.left(150000)}};
        for (const auto& [name, data] : files_)
            WriteFile(Path("in/" + name), data);
    }

    // Packs files_ with the maker under test and returns the archive's path. It checks with
    // EXPECT, since gtest's ASSERT macros return without a value and do not compile in a function
    // that returns one.
    QString MakeArchive()
    {
        const TMaker& maker = GetParam();
        if (!maker.tool) {
            TZipArchive zip;
            EXPECT_TRUE(zip.Open(Path("out.zip"), TZipArchive::TMode::Create, Password));
            for (const auto& [name, data] : files_)
                EXPECT_TRUE(zip.AddFromFile(name, Path("in/" + name)));
            EXPECT_TRUE(zip.Close()) << zip.LastError().toStdString();
        } else {
            QStringList arguments = maker.arguments;
            for (const auto& file : files_)
                arguments << file.first;
            // Run inside "in", so that the stored names carry no folder; the archive itself goes
            // one level up through "../out.zip".
            const TToolRun made = RunTool(maker.tool, arguments, Path("in"));
            EXPECT_EQ(made.exitCode, 0) << made.output.toStdString();
        }
        return Path("out.zip");
    }

    QList<std::pair<QString, QByteArray>> files_;
};

} // namespace

TEST_P(OwnDecryptionTest, ReadsEveryEntryAlsoAheadAndRefusesWrongPasswordsAndDamage)
{
    if (GetParam().tool)
        REQUIRE_TOOL(GetParam().tool);
    const QString path = MakeArchive();

    // Streamed, and unpacked ahead on workers, asked in order with one passed
    // over and asked again afterwards.
    for (const bool ahead : {false, true}) {
        SCOPED_TRACE(ahead ? "ahead" : "streamed");
        TZipArchive zip;
        ASSERT_TRUE(zip.Open(path, TZipArchive::TMode::Read, Password));
        const QList<TZipEntry> entries = zip.Entries();
        ASSERT_EQ(entries.size(), files_.size());
        if (ahead)
            zip.UnpackAhead(entries);
        for (int i : {1, 2, 3, 0}) {
            const TZipEntry& entry = entries[i];
            EXPECT_TRUE(entry.encrypted);
            EXPECT_EQ(zip.CheckPassword(entry), TZipArchive::TPasswordCheck::Opens) << entry.name.toStdString();
            QByteArray data;
            ASSERT_TRUE(zip.ExtractToMemory(entry, data)) << zip.LastError().toStdString();
            EXPECT_EQ(data, files_[i].second) << entry.name.toStdString();
        }
    }

    // Some wrong passwords pass the one check byte; none gives any data.
    for (int k = 0; k < 300; ++k) {
        // With 300 passwords on 4 entries there are 1200 tries at one check byte; at one in 256
        // some 4 or 5 get past it, and those must then fail on the data itself.
        TZipArchive zip;
        ASSERT_TRUE(zip.Open(path, TZipArchive::TMode::Read, "wrong" + QByteArray::number(k)));
        const QList<TZipEntry> entries = zip.Entries();
        zip.UnpackAhead(entries);
        for (const TZipEntry& entry : entries) {
            QByteArray data;
            EXPECT_FALSE(zip.ExtractToMemory(entry, data)) << k << " " << entry.name.toStdString();
            EXPECT_TRUE(data.isEmpty());
        }
    }

    // Damaged encrypted bytes inside the text's data fail its extraction.
    qint64 packed = 0;
    {
        TZipArchive zip;
        ASSERT_TRUE(zip.Open(path, TZipArchive::TMode::Read, Password));
        // The packed size places the damage a quarter of the way into the data, far from both its
        // ends.
        packed = zip.Find("a.txt")->compressedSize;
    }
    // a.txt is packed first, so the first occurrence of its name is the one in its local header;
    // the central directory repeats it only near the end of the file.
    QByteArray bytes = ReadFile(path);
    // Past the local header's name and extra fields, inside the data.
    const qsizetype at = bytes.indexOf("a.txt") + 5 + 100 + packed / 4;
    // XOR with a non-zero value changes every byte it touches, so the eight bytes surely differ.
    for (qsizetype i = at; i < at + 8; ++i)
        bytes[i] = char(bytes[i] ^ 0x21);
    WriteFile(Path("damaged.zip"), bytes);
    for (const bool ahead : {false, true}) {
        TZipArchive zip;
        ASSERT_TRUE(zip.Open(Path("damaged.zip"), TZipArchive::TMode::Read, Password));
        const QList<TZipEntry> entries = zip.Entries();
        if (ahead)
            zip.UnpackAhead(entries);
        const auto text = zip.Find("a.txt");
        ASSERT_TRUE(text.has_value());
        QByteArray data;
        EXPECT_FALSE(zip.ExtractToMemory(*text, data));
        EXPECT_TRUE(zip.LastError().contains(QStringLiteral("повреждён")) || zip.LastError().contains(QStringLiteral("повреждены")))
            << zip.LastError().toStdString();
    }
}

// The label becomes the end of the test's name, for which gtest takes only letters, digits and
// underscores. 7-Zip is told to use ZipCrypto so that its archive has the traditional encryption
// too.
INSTANTIATE_TEST_SUITE_P(
    Makers, OwnDecryptionTest,
    ::testing::Values(TMaker{"Ours", nullptr, {}},
                      TMaker{"InfoZip", "zip", {"-q", "-P", QString::fromLatin1(Password), "../out.zip"}},
                      TMaker{"SevenZip", "7z", {"a", "-tzip", "-mem=ZipCrypto", "-p" + QString::fromLatin1(Password), "../out.zip"}}),
    [](const auto& info) { return std::string(info.param.label); });
