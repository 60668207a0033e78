#pragma once

#include <QString>

namespace testsupport {

// A private CA and server certificates made with openssl: one for 127.0.0.1,
// one for another host name, one from a CA nobody trusts.
struct TTestCertificates {
    QString CaFile;
    QString ServerCert, ServerKey;
    QString OtherHostCert, OtherHostKey;
    QString UnknownCaCert, UnknownCaKey;
};
// Fails the current test (ASSERT) when openssl does not work.
void MakeCertificates(const QString& folder, TTestCertificates& out);

} // namespace testsupport
