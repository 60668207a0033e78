/*
 * Builds the test certificates by running openssl in the target folder. Two self-signed CAs come
 * first, because the three server certificates are signed with their files, found by name.
 * Permissions are then opened for other users. The paths go into the result last, so a failed
 * ASSERT on the way leaves it as it was.
 */
#include "TestCertificates.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace testsupport {

namespace {

// Relative file names in args resolve against workDir. On failure error receives what openssl
// printed, which is empty when it could not start.
bool Run(const QStringList& args, const QString& workDir, QString* error)
{
    QProcess process;
    process.setWorkingDirectory(workDir);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), args);
    if (!process.waitForFinished(30000) || process.exitCode() != 0) {
        *error = QString::fromLocal8Bit(process.readAll());
        return false;
    }
    return true;
}

// A key and a certificate for the subject alternative names, signed by the CA.
bool IssueCertificate(const QString& folder, const QString& name, const QString& altNames, const QString& ca,
                      QString* error)
{
    WriteFile(folder + u'/' + name + QStringLiteral(".ext"), ("subjectAltName=" + altNames + "\n").toLatin1());
    // The request must exist before it can be signed; when it fails, the second run is skipped and
    // error keeps the first message.
    return Run({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                name + ".key", "-out", name + ".csr", "-subj", "/CN=" + name},
               folder, error)
        && Run({"x509", "-req", "-in", name + ".csr", "-CA", ca + ".pem", "-CAkey", ca + ".key",
                "-CAcreateserial", "-out", name + ".pem", "-days", "2", "-extfile", name + ".ext"},
               folder, error);
}

bool MakeCa(const QString& folder, const QString& name, QString* error)
{
    return Run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                name + ".key", "-out", name + ".pem", "-days", "2", "-subj", "/CN=" + name + " Test CA"},
               folder, error);
}

// Files a server running as another user must read.
void ShareFile(const QString& path)
{
    ::chmod(QFile::encodeName(path).constData(), 0644);
}

} // namespace

void MakeCertificates(const QString& folder, TTestCertificates& out)
{
    QDir().mkpath(folder);
    QString error;
    ASSERT_TRUE(MakeCa(folder, "ca", &error)) << error.toStdString();
    ASSERT_TRUE(MakeCa(folder, "stranger", &error)) << error.toStdString();
    ASSERT_TRUE(IssueCertificate(folder, "server", "IP:127.0.0.1,DNS:localhost", "ca", &error)) << error.toStdString();
    ASSERT_TRUE(IssueCertificate(folder, "otherhost", "DNS:mail.other.example", "ca", &error)) << error.toStdString();
    // The reverse case: the names fit and only the issuer differs.
    ASSERT_TRUE(IssueCertificate(folder, "unknownca", "IP:127.0.0.1,DNS:localhost", "stranger", &error))
        << error.toStdString();
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    for (const QString& name : QDir(folder).entryList(QDir::Files))
        ShareFile(folder + u'/' + name);
    out.CaFile = folder + "/ca.pem";
    out.ServerCert = folder + "/server.pem";
    out.ServerKey = folder + "/server.key";
    out.OtherHostCert = folder + "/otherhost.pem";
    out.OtherHostKey = folder + "/otherhost.key";
    out.UnknownCaCert = folder + "/unknownca.pem";
    out.UnknownCaKey = folder + "/unknownca.key";
}

} // namespace testsupport
