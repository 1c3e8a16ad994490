#pragma once

// FTPS fixtures: certificates made for the test (tests/servers/make_cert.py)
// and vsftpd with explicit TLS required for login and data
// (force_local_logins_ssl, force_local_data_ssl, require_ssl_reuse).

#include "TestServers.h"

struct TestCertificateOptions {
    QString Names = QStringLiteral("127.0.0.1"); // subjectAltName entries, comma-separated; empty: none
    int ValidFromDays = -1;                      // days from today
    int Days = 30;
    QString CaName;                              // sign with the CA made under this name
    bool IsCa = false;
    QString CommonName;                          // empty: "veldrun test server"
};

// Makes Dir/Name.pem and Dir/Name.key; false with Why on failure.
bool MakeTestCertificate(const QString &Dir, const QString &Name, const TestCertificateOptions &Options,
                         QString &Why);
// The certificate's SHA-256 fingerprint as `openssl x509 -fingerprint -sha256` prints it.
QString OpenSslFingerprint(const QString &CertFile);

class TestVsftpdTls : public TestVsftpd {
public:
    TestVsftpdTls();
    // Restarts on the same port with a freshly made self-signed certificate.
    bool RestartWithNewCertificate();
    QString CertificatePath() const;
    QString Fingerprint() const { return OpenSslFingerprint(CertificatePath()); }

private:
    bool StartTls();
    QString FBaseConfig;
    int FCertCount = 0;
};
