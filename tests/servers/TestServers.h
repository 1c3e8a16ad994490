#pragma once

// Real FTP and SFTP servers for tests and benchmarks, each started on a free
// 127.0.0.1 port in its own temporary folder and stopped (by its own PID) when the
// fixture object is destroyed.
//
//   TestFtpServer  pyftpdlib: MLSD, MDTM, MFMT, SIZE, UTF8; runs as the calling
//                  user. Options: LIST only (no MLSD/MLST), no UTF8 in FEAT, and a
//                  server clock that runs ClockShiftSeconds ahead of the real one.
//                  Its remote root is "/".
//   TestVsftpd     vsftpd: LIST only, hides dot-files in plain LIST, lists in UTC
//                  without seconds. Logs in a real system user (see below).
//   TestSshd       OpenSSH sshd with internal-sftp, its own ed25519 host key,
//                  password and public-key logins for the system test user.
//
// vsftpd and sshd need a real system user ("veldruntest"). The fixtures create it
// idempotently when running as root (useradd + chpasswd, random password kept in
// /var/lib/veldrun-test/password, mode 0600). Not root: SkipReason() is set and
// VELDRUN_REQUIRE_SERVER skips the test. Files that a test puts into the server's
// folder by hand must belong to that user if the server should change them:
// use WriteFile/MakeDir, or GiveToUser afterwards.
//
// Typical use:
//
//   TEST(Upload, ReplacesFile) {
//       TestSshd server;
//       VELDRUN_REQUIRE_SERVER(server);          // skip when not root, fail when broken
//       server.WriteFile(u"a/old.txt"_s, "old");
//       TSftpClient client(nullptr);
//       client.Connect(server.Server(), server.User(), server.Password());
//       ... remote paths: server.RemoteRoot() + u"a/old.txt"_s
//       ... local paths:  server.LocalPath(u"a/old.txt"_s)
//   }
//
// Starting costs 0.1–0.3 s; share one server across a suite (SetUpTestSuite with a
// static std::unique_ptr) when many tests need it. Benchmarks check Running().

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/types.h>

#include <memory>

// Runs a helper program to its end with Input on its standard input; Output
// gets its standard output and error. True when it exits with 0. Not QProcess:
// its child shares the test's memory until exec, which leaves
// ThreadSanitizer's view of the starting thread broken.
bool RunProgram(const QString &Program, const QStringList &Args, const QByteArray &Input, QByteArray &Output);

// Skips the test when the environment cannot run the server (not root), fails it
// when the server should have started but did not.
#define VELDRUN_REQUIRE_SERVER(server)                                              \
    do {                                                                            \
        if (!(server).SkipReason().isEmpty())                                       \
            GTEST_SKIP() << (server).SkipReason().toStdString();                    \
        ASSERT_TRUE((server).Running()) << (server).Error().toStdString();          \
    } while (0)

class TestServer {
public:
    TestServer(const TestServer &) = delete;
    TestServer &operator=(const TestServer &) = delete;
    virtual ~TestServer();

    bool Running() const { return FPid > 0; }
    pid_t Pid() const { return FPid; }
    // Why the server is not running (start failure), with the tail of its log.
    const QString &Error() const { return FError; }
    // Non-empty when this machine cannot run the server at all (e.g. not root).
    const QString &SkipReason() const { return FSkipReason; }

    QString Host() const { return QStringLiteral("127.0.0.1"); }
    int Port() const { return FPort; }
    // "127.0.0.1:<port>": the server text a profile or Connect takes.
    QString Server() const;
    const QString &User() const { return FUser; }
    const QString &Password() const { return FPassword; }

    // Local path of the folder the login lands in (no trailing slash).
    QString Root() const;
    // The same folder as the server names it, ending with "/".
    virtual QString RemoteRoot() const = 0;
    // Root() + "/" + Relative.
    QString LocalPath(const QString &Relative) const;
    // Folder for the fixture's own files (configs, keys, logs); not served.
    QString WorkPath() const { return FWork.path(); }
    // Everything the server wrote to stdout/stderr so far.
    QString LogText() const;

    // Creates Relative below Root() with its parent folders, owned by the server
    // user; Modified (when valid) becomes the file's modification time.
    bool WriteFile(const QString &Relative, const QByteArray &Data,
                   const QDateTime &Modified = QDateTime());
    bool MakeDir(const QString &Relative);
    // Hands a file or folder tree below Root() to the server user (no-op when the
    // server runs as the calling user).
    void GiveToUser(const QString &Path) const;

    void Stop();
    // Starts the server again on the same port, root and keys after Stop (or a
    // kill), as a server that came back; false when it did not come up.
    virtual bool Restart() { return false; }

protected:
    TestServer(const char *Kind);
    // Spawns Argv with stdout/stderr into the log file; Port() must be set.
    bool Spawn(const QStringList &Argv);
    // Waits until the port greets with Greeting (e.g. "220", "SSH-").
    bool WaitForGreeting(const QByteArray &Greeting, int TimeoutMs = 10000);
    void Fail(const QString &Why);
    // Creates the system test user if needed and fills FUser/FPassword/FUid/FGid.
    bool UseSystemUser();
    static int FreePort();

    QTemporaryDir FWork;
    QString FUser;
    QString FPassword;
    QString FError;
    QString FSkipReason;
    int FPort = 0;
    pid_t FPid = 0;
    uid_t FUid = static_cast<uid_t>(-1);
    gid_t FGid = static_cast<gid_t>(-1);
};

struct TestFtpServerOptions {
    bool ListOnly = false;           // drop MLSD/MLST: clients have to parse LIST
    bool Utf8 = true;                // offer UTF8 in FEAT
    double ClockShiftSeconds = 0;    // server clock ahead by this many seconds
    bool Scripted = false;           // ".listing" / ".listing-reply" in a folder script its listing
    QString DropAt{};                // close the control connection at the first such command
    QStringList Refuse{};            // commands answered "502 Command not implemented."
    QStringList Slow{};              // "CMD=SECONDS": replies to CMD that come late
    bool HideDotFiles = false;       // listings leave out names beginning with a dot
};

// Kept apart from TestFtpServerOptions so that its designated initializers
// need not name these.
struct TestFtpServerExtras {
    QString TlsCertificate;          // PEM files: explicit FTPS, plain login refused
    QString TlsKey;
    QString ListTimeZone;            // IANA zone LIST times are shown in (MDTM stays UTC)
    bool Tls13Only = false;          // with TlsCertificate: TLS 1.3 and nothing older
    QString Tls12Ciphers;            // with TlsCertificate: TLS 1.2 at most, only these (OpenSSL names)
};

class TestFtpServer : public TestServer {
public:
    explicit TestFtpServer(const TestFtpServerOptions &Options = {}, const TestFtpServerExtras &Extras = {});
    QString RemoteRoot() const override { return QStringLiteral("/"); }
    // Starts again on the same port and root with the server clock Seconds
    // ahead of the real one (as ClockShiftSeconds); false when it did not come up.
    bool RestartWithClockShift(double Seconds);
    bool Restart() override;
    // Faults the server shows from its next STOR or RNTO on, one a line (see
    // ftp_server.py): "rename-refuse GLOB", "stor-552 BYTES", "stor-crash BYTES".
    // Empty: none.
    bool SetFaults(const QByteArray &Lines);

private:
    bool Launch(double Shift);
    QStringList FArgv;
    double FShift = 0;
};

class TestVsftpd : public TestServer {
public:
    // DebianDefaults: as Debian's own /etc/vsftpd.conf has it, without
    // utf8_filesystem (FEAT does not list UTF8) and with use_localtime.
    explicit TestVsftpd(bool DebianDefaults = false);
    QString RemoteRoot() const override { return Root() + u'/'; }
    bool Restart() override;
};

// A relay in front of another server that can freeze the link: after Freeze()
// no byte passes in either direction and nothing is closed. Server() is the
// relay's address; it serves no files itself.
class TestFreezeProxy : public TestServer {
public:
    explicit TestFreezeProxy(int TargetPort);
    QString RemoteRoot() const override { return QString(); }
    void Freeze();
};

class TestSshd : public TestServer {
public:
    // KnownToOpenSsh: the host key is put into the test home's
    // ~/.ssh/known_hosts, as for a server the user has reached with ssh
    // before, so clients trust it without asking. False: a first contact.
    // PasswordLogin false: keys only, as many Linux servers are set up.
    explicit TestSshd(bool KnownToOpenSsh = true, bool PasswordLogin = true);
    // Puts the current host key into $HOME/.ssh/known_hosts (test home only)
    // for Port (0: the server's own; else a relay in front of it).
    void TrustInUserKnownHosts(int Port = 0) const;
    QString RemoteRoot() const override { return Root() + u'/'; }

    // Makes a client key pair ("ed25519" or "rsa") protected by Passphrase (may be
    // empty), authorizes it for the test user and returns the private key's path.
    QString MakeClientKey(const QString &Passphrase, const QString &Type = QStringLiteral("ed25519"));
    // Restarts on the same port with a freshly generated host key, as a server
    // that was reinstalled (or an impostor) would present.
    bool RestartWithNewHostKey();
    bool Restart() override;
    // Path of the server's public host key (OpenSSH format).
    QString HostPublicKeyPath() const;

private:
    bool GenerateHostKey();
    bool StartSshd();
    int FKeyCount = 0;
    bool FPasswordLogin = true;
};
