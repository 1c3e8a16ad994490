/*
 * Starts the FTP servers unpacked under VELDRUN_UNPACKED_SERVERS_DIR as test fixtures. Each
 * constructor first needs UseSystemUser() and the server's binaries, and returns as soon as FError
 * is set. It then writes its password database or config into WorkPath() and launches through
 * StartOnFreePort, which retries on new ports until a "220" greeting arrives. inetutils ftpd is
 * the exception: inetd.py picks the port itself and reports it through a file that the constructor
 * polls. Every failure goes through Fail, which leaves the fixture unstarted with its reason.
 */
#include "PackagedServers.h"

#include "TlsServers.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QThread>

using namespace Qt::StringLiterals;

namespace {

// Returns false if the file cannot be opened, or if it cannot be limited to owner read and write
// after the text is written.
bool WriteConfig(const QString &Path, const QString &Text)
{
    QFile f(Path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    f.write(Text.toUtf8());
    return f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

} // namespace

// Fail only records the reason and the path is still returned, so callers check FError once after
// all their Program calls.
QString TestPackagedServer::Program(const QString &Relative)
{
    const QString path = QStringLiteral(VELDRUN_UNPACKED_SERVERS_DIR) + u'/' + Relative;
    if (!QFileInfo(path).isExecutable())
        Fail(path + u" is missing: run scripts/install-deps, then configure the build again"_s);
    return path;
}

QString TestPackagedServer::CertificatePath() const
{
    return WorkPath() + u"/cert.pem"_s;
}

// Writes cert.pem and cert.key into WorkPath(), which is where the TLS options of both servers
// read them.
bool TestPackagedServer::MakeCertificate()
{
    QString why;
    if (MakeTestCertificate(WorkPath(), u"cert"_s, {}, why))
        return true;
    Fail(why);
    return false;
}

// Each attempt clears FError so that a failure from an earlier port does not stick, and Stop()
// ends a process that spawned but never greeted. After the fifth failure, FError keeps the last
// reason.
bool TestPackagedServer::StartOnFreePort(const std::function<QStringList(int)> &ArgvForPort)
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        FPort = FreePort();
        FError.clear();
        if (Spawn(ArgvForPort(FPort)) && WaitForGreeting("220"))
            return true;
        Stop();
    }
    return false;
}

// ---------------------------------------------------------------- pure-ftpd

TestPureFtpd::TestPureFtpd(const TestPackagedServerOptions &Options) : TestPackagedServer("pure-ftpd")
{
    if (!UseSystemUser())
        return;
    const QString server = Program(u"usr/sbin/pure-ftpd"_s);
    const QString pw = Program(u"usr/bin/pure-pw"_s);
    if (!FError.isEmpty() || (Options.Tls && !MakeCertificate()))
        return;
    // A virtual user of its own password database, chrooted into Root()
    // ("/./"): the system user's home is elsewhere. Its hash is SHA-512
    // crypt, which pure-ftpd takes too: pure-pw's own argon2 costs 2.7 s per
    // login.
    FUser = u"veldrun"_s;
    // Sixteen random lowercase letters, made new for each fixture.
    FPassword.clear();
    for (int i = 0; i < 16; ++i)
        FPassword += QChar(u'a' + QRandomGenerator::system()->bounded(26));
    QByteArray hash;
    // openssl passwd -6 -stdin reads the password from stdin and prints its SHA-512 crypt hash. On
    // failure, hash holds openssl's output for the message.
    if (!RunProgram(u"openssl"_s, {u"passwd"_s, u"-6"_s, u"-stdin"_s}, FPassword.toUtf8() + '\n', hash)) {
        Fail(u"openssl passwd failed: "_s + QString::fromLocal8Bit(hash));
        return;
    }
    const QString passwd = WorkPath() + u"/pureftpd.passwd"_s;
    const QString db = WorkPath() + u"/pureftpd.pdb"_s;
    QByteArray out;
    // trimmed() drops the newline that openssl prints after the hash, which would otherwise split
    // the passwd line.
    if (!WriteConfig(passwd, FUser + u':' + QString::fromLatin1(hash.trimmed()) + u':' + QString::number(FUid) + u':'
                                 + QString::number(FGid) + u"::"_s + Root() + u"/./::::::::::::\n"_s)
        || !RunProgram(pw, {u"mkdb"_s, db, u"-f"_s, passwd}, {}, out)) {
        Fail(u"pure-pw mkdb failed: "_s + QString::fromLocal8Bit(out));
        return;
    }
    QStringList extra;
    // ListLimit 100, for example, gives the arguments "-L 100:5".
    if (Options.ListLimit > 0)
        extra << u"-L"_s << QString::number(Options.ListLimit) + u":5"_s;
    if (Options.Tls)
        extra << u"-Y"_s << u"3"_s << u"-2"_s << CertificatePath() + u',' + WorkPath() + u"/cert.key"_s;
    // The lambda captures by reference, which holds because StartOnFreePort calls it before this
    // constructor returns.
    StartOnFreePort([&](int Port) {
        return QStringList{server, u"-S"_s, u"127.0.0.1,"_s + QString::number(Port), u"-l"_s, u"puredb:"_s + db,
                           u"-E"_s, u"-g"_s, WorkPath() + u"/pure-ftpd.pid"_s}
            + extra;
    });
}

// ---------------------------------------------------------------- proftpd

TestProftpd::TestProftpd(const TestPackagedServerOptions &Options) : TestPackagedServer("proftpd")
{
    if (!UseSystemUser())
        return;
    const QString server = Program(u"usr/sbin/proftpd"_s);
    if (!FError.isEmpty() || (Options.Tls && !MakeCertificate()))
        return;
    const QString work = WorkPath();
    // The TLS lines are appended after the base config, with every %1 set to the work folder.
    const QString tls = !Options.Tls ? QString()
                                     : u"LoadModule mod_tls.c\n"
                                       "TLSEngine on\n"
                                       "TLSRequired on\n"
                                       "TLSRSACertificateFile %1/cert.pem\n"
                                       "TLSRSACertificateKeyFile %1/cert.key\n"
                                       "TLSLog %1/tls.log\n"_s.arg(work);
    StartOnFreePort([&](int Port) {
        // The config is rewritten on every attempt because the port is part of its text.
        const QString conf = work + u"/proftpd.conf"_s;
        WriteConfig(conf, u"ServerName \"Veldrun test\"\n"
                          "ServerType standalone\n"
                          "DefaultServer on\n"
                          "Port %1\n"
                          "DefaultAddress 127.0.0.1\n"
                          "UseIPv6 off\n"
                          "User nobody\n"
                          "Group nogroup\n"
                          "PidFile %2/proftpd.pid\n"
                          "ScoreboardFile %2/proftpd.scoreboard\n"
                          "DelayTable %2/proftpd.delay\n"
                          "WtmpLog off\n"
                          "ModulePath %3/usr/lib/proftpd\n"
                          "DefaultChdir %4\n"
                          "<Directory />\n"
                          "  AllowOverwrite on\n"
                          "</Directory>\n"_s.arg(Port)
                              .arg(work, QStringLiteral(VELDRUN_UNPACKED_SERVERS_DIR), Root())
                              + tls);
        return QStringList{server, u"-n"_s, u"-c"_s, conf};
    });
}

// ---------------------------------------------------------------- inetutils ftpd

TestInetutilsFtpd::TestInetutilsFtpd() : TestPackagedServer("inetutils-ftpd")
{
    if (!UseSystemUser())
        return;
    const QString server = Program(u"usr/sbin/ftpd"_s);
    if (!FError.isEmpty())
        return;
    const QString portFile = WorkPath() + u"/port"_s;
    // inetd.py chooses the port and writes it to portFile, then runs the command given after "--"
    // for each connection.
    if (!Spawn({u"/usr/bin/python3"_s, QStringLiteral(VELDRUN_SERVERS_DIR "/inetd.py"), u"--port-file"_s, portFile,
                u"--"_s, server, u"-a"_s, u"default"_s}))
        return;
    // Polls up to 500 times, 20 ms apart (about 10 s), and stops early once a port is read or the
    // process has exited. A half-written file gives 0 from toInt() and is simply read again.
    for (int i = 0; i < 500 && FPort == 0 && Running(); ++i) {
        QFile f(portFile);
        if (f.open(QIODevice::ReadOnly))
            FPort = f.readAll().trimmed().toInt();
        if (FPort == 0)
            QThread::msleep(20);
    }
    if (FPort == 0)
        Fail(u"inetd.py did not report its port"_s);
    else
        WaitForGreeting("220");
}
