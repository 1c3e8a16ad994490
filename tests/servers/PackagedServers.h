#pragma once

// FTP servers that hosting companies and small offices run, as Debian 12
// ships them, with their stock settings apart from ports, paths and users.
// Debian installs one FTP server package at a time, so scripts/install-deps
// fetches these packages and the build unpacks them into a folder of its own
// (VELDRUN_UNPACKED_SERVERS_DIR); nothing is installed on the system.
//
//   TestPureFtpd       pure-ftpd 1.0.50: MLSD, UTF8; a virtual user chrooted
//                      into Root() (remote root "/"). Cuts a listing at
//                      10,000 entries with a 226 reply, or at ListLimit.
//   TestProftpd        proftpd 1.3.8: MLSD, UTF8; logs in the system user
//                      and starts in Root().
//   TestInetutilsFtpd  inetutils ftpd 2.4 behind a small inetd: LIST only,
//                      no UTF8 in FEAT, hands LIST's argument to ls.
//
// All log in or switch to the system test user, so they need root like
// vsftpd (SkipReason() otherwise). Tls: explicit FTPS with a certificate made
// for the test, plain login refused.

#include "TestServers.h"

#include <functional>

struct TestPackagedServerOptions {
    bool Tls = false;
    int ListLimit = 0;   // pure-ftpd: entries a listing is cut at; 0: its default
};

class TestPackagedServer : public TestServer {
public:
    QString CertificatePath() const;

protected:
    using TestServer::TestServer;
    // Path of a program in the unpacked packages; fails the fixture when
    // the packages were not fetched.
    QString Program(const QString &Relative);
    bool MakeCertificate();
    // Spawns ArgvForPort(port) on a fresh free port until one greets, as
    // another process may take a port between the choice and the bind.
    bool StartOnFreePort(const std::function<QStringList(int)> &ArgvForPort);
};

class TestPureFtpd : public TestPackagedServer {
public:
    explicit TestPureFtpd(const TestPackagedServerOptions &Options = {});
    QString RemoteRoot() const override { return QStringLiteral("/"); }
};

class TestProftpd : public TestPackagedServer {
public:
    explicit TestProftpd(const TestPackagedServerOptions &Options = {});
    QString RemoteRoot() const override { return Root() + u'/'; }
};

class TestInetutilsFtpd : public TestPackagedServer {
public:
    TestInetutilsFtpd();
    QString RemoteRoot() const override { return Root() + u'/'; }
};
