#include "TestSupport.h"
#include "ZipTestTools.h"

#include "core/engine/zip/DeflateQueue.h"
#include "core/engine/zip/ZipArchive.h"

#include <QDir>
#include <QFile>

#include <random>

#include <zlib.h>

using namespace testsupport;
using namespace ziptest;

namespace {

const QDateTime Stamp(QDate(2023, 11, 2), QTime(9, 41, 36), Qt::LocalTime);

QByteArray Noise(qsizetype size, unsigned seed)
{
    std::mt19937 random(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& c : bytes)
        c = char(random() & 0xFF);
    return bytes;
}

// Text that deflates about as well as reports do, with some noise mixed in.
QByteArray Report(qsizetype size, unsigned seed)
{
    QByteArray bytes;
    bytes.reserve(size);
    std::mt19937 random(seed);
    while (bytes.size() < size) {
        bytes += QByteArray::number(quint32(random() % 100000)) + (random() % 3 ? " Контрагент;" : "\r\n");
        if (random() % 50 == 0)
            bytes += Noise(64, random());
    }
    bytes.truncate(size);
    return bytes;
}

struct TContent {
    const char* name;
    QByteArray data;
};

// The sizes around the edges of the deflated path: nothing at all, a file
// Deflate cannot shrink, a stream that just stays in memory and one that
// goes to a scratch file over several chunks.
const QList<TContent>& Contents()
{
    static const QList<TContent> contents{
        {"empty.txt", QByteArray()},
        {"one.txt", "1"},
        {"noise.bin", Noise(40000, 1)},
        {"report.txt", Report(300000, 2)},
        {"noise-at-limit.bin", Noise(TDeflatedFile::MemoryLimit, 3)},
        {"noise-beyond-limit.bin", Noise(TDeflatedFile::PiecedFrom - 1, 6)},
        {"big-report.txt", Report(6 << 20, 4)},
        {"big-noise.bin", Noise(3 << 20, 5)},
    };
    return contents;
}

class DeflateAheadTest : public SandboxTest {
protected:
    QStringList Leftovers(const QString& folder, const QStringList& expected)
    {
        QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        for (const QString& name : expected)
            files.removeAll(name);
        return files;
    }
};

struct TPasswordCase {
    const char* label;
    QString password;
};

class DeflateAheadRoundTrip : public DeflateAheadTest, public ::testing::WithParamInterface<TPasswordCase> {};

} // namespace

// Without a password an entry deflated ahead as one stream must come out
// exactly as libzip's own Deflate writes it: same stream, method, flags and
// sizes. (Files cut into pieces give another stream of the same data.)
TEST_F(DeflateAheadTest, FilesGiveTheSameBytesAsLibzipsOwnDeflate)
{
    TZipArchive fromMemory;
    TZipArchive fromFiles;
    ASSERT_TRUE(fromMemory.Open(Path("memory.zip"), TZipArchive::TMode::Create));
    ASSERT_TRUE(fromFiles.Open(Path("files.zip"), TZipArchive::TMode::Create));
    for (const TContent& content : Contents()) {
        if (content.data.size() >= TDeflatedFile::PiecedFrom)
            continue;
        WriteFile(Path("in/") + content.name, content.data);
        ASSERT_TRUE(fromMemory.AddFromMemory(content.name, content.data, Stamp));
        ASSERT_TRUE(fromFiles.AddFromFile(content.name, Path("in/") + content.name, Stamp));
    }
    ASSERT_TRUE(fromMemory.Close()) << fromMemory.LastError().toStdString();
    ASSERT_TRUE(fromFiles.Close()) << fromFiles.LastError().toStdString();
    const QByteArray expected = ReadFile(Path("memory.zip"));
    const QByteArray written = ReadFile(Path("files.zip"));
    EXPECT_EQ(written.size(), expected.size());
    EXPECT_TRUE(written == expected) << "the archives differ";
}

// Many small files, big ones and an empty one, read back byte for byte by the
// layer, Info-ZIP and 7-Zip, with the dates kept and no scratch file left.
TEST_P(DeflateAheadRoundTrip, EveryFileReadsBackAndTestsCleanWithPeerTools)
{
    const QByteArray password = ZipPasswordBytes(GetParam().password, "CP1251");
    QMap<QString, QByteArray> expected;
    for (const TContent& content : Contents())
        expected.insert(QStringLiteral("Inj\\") + content.name, content.data);
    for (int i = 0; i < 300; ++i)
        expected.insert(QStringLiteral("Inj\\small\\f%1.txt").arg(i), Report(100 + i * 37, unsigned(i)));
    ASSERT_TRUE(QDir().mkpath(Path("arc")));
    {
        TZipArchive zip;
        ASSERT_TRUE(zip.Open(Path("arc/out.zip"), TZipArchive::TMode::Create, password)) << zip.LastError().toStdString();
        ASSERT_TRUE(zip.AddFromMemory("1Cv77Dld.id", "header", Stamp));
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            const QString file = Path("in/") + QString(it.key()).replace(u'\\', u'/');
            WriteFile(file, it.value());
            ASSERT_TRUE(zip.AddFromFile(it.key(), file, Stamp));
        }
        ASSERT_TRUE(zip.Close()) << zip.LastError().toStdString();
    }
    EXPECT_EQ(Leftovers(Path("arc"), {"out.zip"}), QStringList());

    TZipArchive zip;
    ASSERT_TRUE(zip.Open(Path("arc/out.zip"), TZipArchive::TMode::Read, password));
    const QList<TZipEntry> entries = zip.Entries();
    ASSERT_EQ(entries.size(), expected.size() + 1);
    for (const TZipEntry& entry : entries.mid(1)) {
        SCOPED_TRACE(entry.name.toStdString());
        EXPECT_EQ(entry.modified, Stamp);
        EXPECT_EQ(entry.encrypted, !password.isEmpty());
        QByteArray data;
        ASSERT_TRUE(zip.ExtractToMemory(entry, data)) << zip.LastError().toStdString();
        EXPECT_TRUE(data == expected.value(entry.name)) << "content differs";
    }

    REQUIRE_TOOL("unzip");
    const TToolRun tested = RunWithPassword("unzip -t -P \"$PW\" out.zip", password, Path("arc"));
    EXPECT_EQ(tested.exitCode, 0) << tested.output.toStdString();
    const TToolRun extracted = RunWithPassword("unzip -q -P \"$PW\" out.zip -d x", password, Path("arc"));
    // Its one warning: the "\" between folders, which it follows.
    EXPECT_LE(extracted.exitCode, 1) << extracted.output.toStdString();
    for (const TContent& content : Contents())
        EXPECT_TRUE(ReadFile(Path("arc/x/Inj/") + content.name) == content.data) << content.name;
    // 7-Zip takes its password as text of the locale and cannot be handed the
    // CP1251 bytes of a Cyrillic password.
    if (QString::fromUtf8(password) == GetParam().password) {
        REQUIRE_TOOL("7z");
        const TToolRun sevenZip = RunWithPassword("7z t -p\"$PW\" out.zip", password, Path("arc"));
        EXPECT_EQ(sevenZip.exitCode, 0) << sevenZip.output.toStdString();
        EXPECT_TRUE(sevenZip.output.contains("Everything is Ok")) << sevenZip.output.toStdString();
    }
}

// A file alone in the archive gets every worker thread and is cut into
// pieces; the pieces joined must read as one entry for every reader.
TEST_P(DeflateAheadRoundTrip, ABigFileAloneReadsBackAndTestsCleanWithPeerTools)
{
    const QByteArray password = ZipPasswordBytes(GetParam().password, "CP1251");
    const QByteArray data = Report(5 << 20, 7) + Noise(777777, 8) + Report(3 << 20, 9);
    WriteFile(Path("in/big.txt"), data);
    ASSERT_TRUE(QDir().mkpath(Path("arc")));
    {
        TZipArchive zip;
        ASSERT_TRUE(zip.Open(Path("arc/alone.zip"), TZipArchive::TMode::Create, password));
        ASSERT_TRUE(zip.AddFromFile("Inj\\big.txt", Path("in/big.txt"), Stamp));
        ASSERT_TRUE(zip.Close()) << zip.LastError().toStdString();
    }
    EXPECT_EQ(Leftovers(Path("arc"), {"alone.zip"}), QStringList());
    TZipArchive zip;
    ASSERT_TRUE(zip.Open(Path("arc/alone.zip"), TZipArchive::TMode::Read, password));
    const auto entry = zip.Find("inj/big.txt");
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->modified, Stamp);
    QByteArray read;
    ASSERT_TRUE(zip.ExtractToMemory(*entry, read)) << zip.LastError().toStdString();
    EXPECT_TRUE(read == data);

    REQUIRE_TOOL("unzip");
    const TToolRun tested = RunWithPassword("unzip -t -P \"$PW\" alone.zip", password, Path("arc"));
    EXPECT_EQ(tested.exitCode, 0) << tested.output.toStdString();
    if (QString::fromUtf8(password) == GetParam().password) {
        REQUIRE_TOOL("7z");
        const TToolRun sevenZip = RunWithPassword("7z t -p\"$PW\" alone.zip", password, Path("arc"));
        EXPECT_EQ(sevenZip.exitCode, 0) << sevenZip.output.toStdString();
        EXPECT_TRUE(sevenZip.output.contains("Everything is Ok")) << sevenZip.output.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Passwords, DeflateAheadRoundTrip,
                         ::testing::Values(TPasswordCase{"None", QString()}, TPasswordCase{"Ascii", "s3cret"},
                                           TPasswordCase{"Cyrillic", QStringLiteral("Пароль№1")}),
                         [](const auto& info) { return std::string(info.param.label); });

// A queued file that is gone by the time the archive is saved fails the save
// whichever place it has among the others; the archive stays as it was and
// no scratch file of the files deflated before or after it is left behind.
TEST_F(DeflateAheadTest, FileVanishingWhileQueuedLeavesTheArchiveAsItWas)
{
    for (const int vanishing : {0, 17, 39}) {
        SCOPED_TRACE(vanishing);
        const QString folder = Path(QStringLiteral("case%1/").arg(vanishing));
        ASSERT_TRUE(QDir().mkpath(folder));
        {
            TZipArchive zip;
            ASSERT_TRUE(zip.Open(folder + "a.zip", TZipArchive::TMode::Create, "pw"));
            ASSERT_TRUE(zip.AddFromMemory("old.txt", "old"));
            ASSERT_TRUE(zip.Close());
        }
        const QByteArray before = ReadFile(folder + "a.zip");
        TZipArchive zip;
        ASSERT_TRUE(zip.Open(folder + "a.zip", TZipArchive::TMode::Change, "pw"));
        for (int i = 0; i < 40; ++i) {
            const QString file = Path(QStringLiteral("in%1/f%2.txt").arg(vanishing).arg(i));
            WriteFile(file, Report(i % 4 == 0 ? 2 << 20 : 5000, unsigned(i)));
            ASSERT_TRUE(zip.AddFromFile(QStringLiteral("Inj\\f%1.txt").arg(i), file));
        }
        const QString gone = Path(QStringLiteral("in%1/f%2.txt").arg(vanishing).arg(vanishing));
        ASSERT_TRUE(QFile::remove(gone));
        EXPECT_FALSE(zip.Close());
        EXPECT_TRUE(zip.LastError().contains(QStringLiteral("не удалось прочитать файл \"%1\": файл не найден").arg(gone)))
            << zip.LastError().toStdString();
        EXPECT_FALSE(zip.IsOpen());
        EXPECT_EQ(ReadFile(folder + "a.zip"), before);
        EXPECT_EQ(Leftovers(folder, {"a.zip"}), QStringList());
    }
}

// An entry replaced in the same session keeps only its last data, whether
// the earlier one came from a file or from memory.
TEST_F(DeflateAheadTest, ReplacedEntriesKeepTheirLastData)
{
    WriteFile(Path("first.txt"), Report(50000, 1));
    WriteFile(Path("second.txt"), Report(70000, 2));
    const struct {
        const char* label;
        std::function<bool(TZipArchive&)> add;
        QByteArray expected;
    } cases[] = {
        {"file over file",
         [&](TZipArchive& zip) {
             return zip.AddFromFile("Inj\\A.txt", Path("first.txt")) && zip.AddFromFile("inj/a.TXT", Path("second.txt"));
         },
         Report(70000, 2)},
        {"memory over file",
         [&](TZipArchive& zip) { return zip.AddFromFile("Inj\\A.txt", Path("first.txt")) && zip.AddFromMemory("inj/a.txt", "m"); },
         "m"},
        {"file over memory",
         [&](TZipArchive& zip) { return zip.AddFromMemory("Inj\\A.txt", "m") && zip.AddFromFile("INJ\\a.txt", Path("first.txt")); },
         Report(50000, 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        QFile::remove(Path("r.zip"));
        {
            TZipArchive zip;
            ASSERT_TRUE(zip.Open(Path("r.zip"), TZipArchive::TMode::Create, "pw"));
            ASSERT_TRUE(zip.AddFromMemory("before.txt", "b"));
            ASSERT_TRUE(c.add(zip));
            ASSERT_TRUE(zip.AddFromFile("after.txt", Path("second.txt")));
            ASSERT_TRUE(zip.Close()) << zip.LastError().toStdString();
        }
        TZipArchive zip;
        ASSERT_TRUE(zip.Open(Path("r.zip"), TZipArchive::TMode::Read, "pw"));
        ASSERT_EQ(zip.Entries().size(), 3);
        QByteArray data;
        ASSERT_TRUE(zip.ExtractToMemory(*zip.Find("inj\\a.txt"), data)) << zip.LastError().toStdString();
        EXPECT_TRUE(data == c.expected);
        ASSERT_TRUE(zip.ExtractToMemory(*zip.Find("after.txt"), data));
        EXPECT_TRUE(data == Report(70000, 2));
    }
}

// A big file cut into pieces that deflate side by side inflates back to the
// file as one stream with the file's checksum, whatever number of pieces is
// left for the last round.
TEST_F(DeflateAheadTest, PiecesJoinIntoOneDeflateStream)
{
    const qint64 piece = TDeflatedFile::PieceSize;
    const struct {
        const char* label;
        QByteArray data;
        int helpers;
    } cases[] = {
        {"whole rounds", Report(8 * piece, 1), 4},
        {"a short last piece", Report(5 * piece + 777, 2), 3},
        {"noise", Noise(6 * piece + 1, 3), 2},
        {"exactly the threshold", Report(TDeflatedFile::PiecedFrom, 4), 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        WriteFile(Path("big.bin"), c.data);
        TDeflatedFile deflated;
        const std::atomic<bool> cancel = false;
        ASSERT_TRUE(deflated.Deflate(Path("big.bin"), Path(), cancel, c.helpers)) << deflated.ErrorCode();
        EXPECT_EQ(deflated.Size(), c.data.size());
        EXPECT_EQ(deflated.Crc(), quint32(crc32(0, reinterpret_cast<const Bytef*>(c.data.constData()), uInt(c.data.size()))));
        ASSERT_TRUE(deflated.Rewind());
        QByteArray stream;
        QByteArray chunk(100000, Qt::Uninitialized);
        for (qint64 n; (n = deflated.Read(chunk.data(), chunk.size())) > 0;)
            stream.append(chunk.constData(), n);
        ASSERT_EQ(stream.size(), deflated.DataSize());

        z_stream z{};
        ASSERT_EQ(inflateInit2(&z, -MAX_WBITS), Z_OK);
        QByteArray inflated(c.data.size() + 1, Qt::Uninitialized);
        z.next_in = reinterpret_cast<Bytef*>(stream.data());
        z.avail_in = uInt(stream.size());
        z.next_out = reinterpret_cast<Bytef*>(inflated.data());
        z.avail_out = uInt(inflated.size());
        EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
        EXPECT_EQ(z.avail_in, 0u) << "nothing after the final block";
        inflated.truncate(qsizetype(z.total_out));
        inflateEnd(&z);
        EXPECT_TRUE(inflated == c.data);
    }
    EXPECT_EQ(Leftovers(Path(), {"big.bin"}), QStringList());
}

// Asked for out of order, with one worker and no room to work ahead, the
// queue deflates the file itself instead of waiting for a worker that waits
// for a release.
TEST_F(DeflateAheadTest, QueueAnswersOutOfOrderWithoutWaitingForever)
{
    QStringList paths;
    for (int i = 0; i < 6; ++i) {
        paths << Path(QStringLiteral("f%1.txt").arg(i));
        WriteFile(paths.last(), Report(20000 + i, unsigned(i)));
    }
    TDeflateQueue queue(paths, Path(), 1, 1);
    for (const int i : {5, 3, 0, 4, 1, 2}) {
        TDeflatedFile& file = queue.Result(i);
        EXPECT_EQ(file.ErrorCode(), 0) << i;
        EXPECT_EQ(file.Size(), 20000 + i);
        EXPECT_GT(file.DataSize(), 0);
        queue.Release(i);
    }
}
