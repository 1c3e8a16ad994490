/*
 * Builds the concrete fixtures on TestServer. Each constructor prepares an argument list or a
 * config in the work folder, gets a port, calls Spawn and then waits for a greeting or a port
 * file. The pyftpdlib server and the freeze proxy bind port 0 and write their chosen port into
 * WorkPath()/port, which the constructor polls; vsftpd and sshd get a port from FreePort written
 * into their config and retry with a new one up to five times when waiting for the greeting fails.
 * Restart methods call Stop first and reuse the stored arguments, config and port.
 */
#include "TestServers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QThread>

#include <cstdio>

#include <signal.h>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

// Empty Perms leaves the mode the file was created with.
bool WriteText(const QString &Path, const QString &Text, QFileDevice::Permissions Perms = {})
{
    QFile f(Path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    f.write(Text.toUtf8());
    f.close();
    // Permissions are set after close; with empty Perms only the open counts.
    return Perms == QFileDevice::Permissions() || f.setPermissions(Perms);
}

QString ReadText(const QString &Path)
{
    QFile f(Path);
    // A missing file gives a null QString, which toInt turns into 0, read by the callers as "no
    // port yet".
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

bool Tool(const QString &Program, const QStringList &Args, QString *Why)
{
    QByteArray out;
    if (RunProgram(Program, Args, QByteArray(), out))
        return true;
    *Why = Program + u" failed: "_s + QString::fromLocal8Bit(out).trimmed();
    return false;
}

} // namespace

// ---------------------------------------------------------------- pyftpdlib

TestFtpServer::TestFtpServer(const TestFtpServerOptions &Options, const TestFtpServerExtras &Extras) : TestServer("ftp")
{
    FUser = u"veldrun"_s;
    // Sixteen lowercase letters from the system generator.
    for (int i = 0; i < 16; ++i)
        FPassword += QChar(u'a' + QRandomGenerator::system()->bounded(26));
    // The password reaches the script through a file, not on its command line.
    const QString pwFile = WorkPath() + u"/password"_s;
    const QString portFile = WorkPath() + u"/port"_s;
    if (!WriteText(pwFile, FPassword, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        Fail(u"cannot write "_s + pwFile);
        return;
    }
    // "--port 0" lets the script pick a port; Launch replaces that 0 with the reported port on
    // later launches.
    QStringList argv{u"/usr/bin/python3"_s, QStringLiteral(VELDRUN_SERVERS_DIR "/ftp_server.py"),
                     u"--port"_s, u"0"_s, u"--port-file"_s, portFile,
                     u"--user"_s, FUser, u"--password-file"_s, pwFile, u"--root"_s, Root(),
                     u"--faults"_s, WorkPath() + u"/faults"_s};
    if (Options.ListOnly)
        argv << u"--list-only"_s;
    if (!Options.Utf8)
        argv << u"--no-utf8"_s;
    if (Options.Scripted)
        argv << u"--scripted"_s;
    if (!Options.DropAt.isEmpty())
        argv << u"--drop-at"_s << Options.DropAt;
    if (Options.HideDotFiles)
        argv << u"--hide-dot"_s;
    for (const QString &command : Options.Refuse)
        argv << u"--refuse"_s << command;
    for (const QString &slow : Options.Slow)
        argv << u"--slow"_s << slow;
    if (!Extras.TlsCertificate.isEmpty())
        argv << u"--tls-cert"_s << Extras.TlsCertificate << u"--tls-key"_s << Extras.TlsKey;
    if (Extras.Tls13Only)
        argv << u"--tls13-only"_s;
    if (!Extras.Tls12Ciphers.isEmpty())
        argv << u"--tls12-ciphers"_s << Extras.Tls12Ciphers;
    if (!Extras.ListTimeZone.isEmpty())
        argv << u"--list-zone"_s << Extras.ListTimeZone;
    // FArgv is kept without "--shift", so each Launch adds only its own shift.
    FArgv = argv;
    // The result is not checked here; a failed launch shows through Running() and Error().
    Launch(Options.ClockShiftSeconds);
}

bool TestFtpServer::Launch(double Shift)
{
    FShift = Shift;
    QStringList argv = FArgv;
    // FPort is non-zero only after a first successful launch, so a restart asks for the same port;
    // the value follows "--port" in argv.
    if (FPort != 0)
        argv[argv.indexOf(u"--port"_s) + 1] = QString::number(FPort);
    if (Shift != 0)
        argv << u"--shift"_s << QString::number(Shift, 'f', 3);
    const QString portFile = WorkPath() + u"/port"_s;
    // Removed first so a port left by the previous run is not read as this run's.
    QFile::remove(portFile);
    if (!Spawn(argv))
        return false;
    // The server picks its own port and names it in the port file once listening.
    int Reported = 0;
    // Up to 500 reads 20 ms apart (about 10 s), ending early when the child exits.
    for (int i = 0; i < 500 && Reported == 0 && Running(); ++i) {
        Reported = ReadText(portFile).trimmed().toInt();
        if (Reported == 0)
            QThread::msleep(20);
    }
    if (Reported == 0) {
        Fail(u"pyftpdlib did not report its port"_s);
        return false;
    }
    FPort = Reported;
    return WaitForGreeting("220");
}

// Writes a .tmp file and renames it over "faults", which replaces it in one step on the same file
// system, so the server never reads it half written. Empty Lines give an empty file.
bool TestFtpServer::SetFaults(const QByteArray &Lines)
{
    const QString Path = WorkPath() + u"/faults"_s;
    QFile F(Path + u".tmp"_s);
    if (!F.open(QIODevice::WriteOnly) || F.write(Lines) != Lines.size())
        return false;
    F.close();
    return ::rename(QFile::encodeName(F.fileName()).constData(), QFile::encodeName(Path).constData()) == 0;
}

bool TestFtpServer::Restart()
{
    return RestartWithClockShift(FShift);
}

bool TestFtpServer::RestartWithClockShift(double Seconds)
{
    Stop();
    // Cleared so Error() reports only the new launch.
    FError.clear();
    return Launch(Seconds) && Running();
}

// ---------------------------------------------------------------- freeze proxy

TestFreezeProxy::TestFreezeProxy(int TargetPort) : TestServer("proxy")
{
    const QString portFile = WorkPath() + u"/port"_s;
    if (!Spawn({u"/usr/bin/python3"_s, QStringLiteral(VELDRUN_SERVERS_DIR "/freeze_proxy.py"), u"--target"_s,
                QString::number(TargetPort), u"--port-file"_s, portFile}))
        return;
    // Up to 500 reads 20 ms apart, ending early when the proxy exits.
    for (int i = 0; i < 500 && FPort == 0 && Running(); ++i) {
        FPort = ReadText(portFile).trimmed().toInt();
        if (FPort == 0)
            QThread::msleep(20);
    }
    if (FPort == 0)
        Fail(u"the proxy did not report its port"_s);
}

// Sends SIGUSR1 and waits up to 250 × 20 ms (about 5 s) for the mark file; it returns after that
// time whether or not the mark appeared.
void TestFreezeProxy::Freeze()
{
    if (!Running())
        return;
    ::kill(Pid(), SIGUSR1);
    const QString mark = WorkPath() + u"/port.frozen"_s;
    for (int i = 0; i < 250 && !QFileInfo::exists(mark); ++i)
        QThread::msleep(20);
}

// ---------------------------------------------------------------- vsftpd

TestVsftpd::TestVsftpd(bool DebianDefaults) : TestServer("vsftpd")
{
    // Returns with SkipReason or Error set and no child running.
    if (!UseSystemUser())
        return;
    // An empty folder that the config names as secure_chroot_dir.
    const QString empty = WorkPath() + u"/empty"_s;
    QDir().mkpath(empty);
    for (int attempt = 0; attempt < 5; ++attempt) {
        FPort = FreePort();
        const QString conf = WorkPath() + u"/vsftpd.conf"_s;
        // .arg(FPort) fills the lowest marker, %1; the four-argument arg then fills %2 (root), %3
        // (the empty folder), %4 (the log file) and %5 (the lines DebianDefaults chooses), in that
        // order.
        const QString text = u"listen=YES\n"
                             "listen_ipv6=NO\n"
                             "listen_address=127.0.0.1\n"
                             "listen_port=%1\n"
                             "background=NO\n"
                             "anonymous_enable=NO\n"
                             "local_enable=YES\n"
                             "write_enable=YES\n"
                             "local_umask=022\n"
                             "local_root=%2\n"
                             "pasv_enable=YES\n"
                             "pasv_address=127.0.0.1\n"
                             "connect_from_port_20=NO\n"
                             "seccomp_sandbox=NO\n"
                             "isolate_network=NO\n"
                             "isolate=NO\n"
                             "%5"
                             "secure_chroot_dir=%3\n"
                             "pam_service_name=vsftpd\n"
                             "userlist_enable=NO\n"
                             "xferlog_enable=NO\n"
                             "vsftpd_log_file=%4\n"
                             "dual_log_enable=NO\n"
                             "max_clients=0\n"
                             "max_per_ip=0\n"
                             "idle_session_timeout=600\n"
                             "data_connection_timeout=600\n"_s
                                 .arg(FPort)
                                 .arg(Root(), empty, WorkPath() + u"/vsftpd-xfer.log"_s,
                                      DebianDefaults ? u"use_localtime=YES\n"_s
                                                     : u"utf8_filesystem=YES\nuse_localtime=NO\n"_s);
        if (!WriteText(conf, text, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
            Fail(u"cannot write "_s + conf);
            return;
        }
        // Clears the error of a failed earlier attempt before this one.
        FError.clear();
        // A failed spawn ends the attempts.
        if (!Spawn({u"/usr/sbin/vsftpd"_s, conf}))
            return;
        if (WaitForGreeting("220"))
            return;
        // Most likely someone took the port between FreePort and the bind: retry.
    }
}

bool TestVsftpd::Restart()
{
    Stop();
    // The old port is free again once the listener is gone.
    for (int i = 0; i < 20; ++i) {
        FError.clear();
        if (Spawn({u"/usr/sbin/vsftpd"_s, WorkPath() + u"/vsftpd.conf"_s}) && WaitForGreeting("220"))
            return true;
        // Stop reaps a child that started but did not greet before the next try.
        Stop();
        QThread::msleep(100);
    }
    return false;
}

// ---------------------------------------------------------------- sshd

TestSshd::TestSshd(bool KnownToOpenSsh, bool PasswordLogin) : TestServer("sshd"), FPasswordLogin(PasswordLogin)
{
    if (!UseSystemUser())
        return;
    // sshd refuses to start without this folder.
    QDir().mkpath(u"/run/sshd"_s);
    ::chmod("/run/sshd", 0755);
    // Starts empty; MakeClientKey appends to it. Readable by others so sshd can read it while
    // acting as the test user.
    WriteText(WorkPath() + u"/authorized_keys"_s, {}, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                       | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    // One host key per fixture, reused by Restart.
    if (!GenerateHostKey())
        return;
    for (int attempt = 0; attempt < 5; ++attempt) {
        FPort = FreePort();
        FError.clear();
        if (StartSshd()) {
            // Only after a greeting, so known_hosts names the port that actually answered.
            if (KnownToOpenSsh)
                TrustInUserKnownHosts();
            return;
        }
    }
}

void TestSshd::TrustInUserKnownHosts(int Port) const
{
    // Only ever the test programs' own home (see TestMain*.cpp).
    const QString home = QDir::homePath();
    // Refuses any home other than the one VELDRUN_TEST_HOME names, so a real user's known_hosts is
    // never changed.
    if (home.isEmpty() || qEnvironmentVariable("VELDRUN_TEST_HOME") != home) {
        ADD_FAILURE() << "HOME is not the test home; not touching " << home.toStdString();
        return;
    }
    const QString file = home + u"/.ssh/known_hosts"_s;
    QDir().mkpath(home + u"/.ssh"_s);
    const QString key = u"[127.0.0.1]:"_s + QString::number(Port > 0 ? Port : FPort) + u' ';
    QStringList kept;
    for (const QString &line : ReadText(file).split(u'\n', Qt::SkipEmptyParts))
        if (!line.startsWith(key)) // a server before on the same port had another key
            kept << line;
    // A .pub line is "type key comment"; only the first two fields are written.
    const QStringList parts = ReadText(HostPublicKeyPath()).trimmed().split(u' ');
    kept << key + parts.value(0) + u' ' + parts.value(1);
    WriteText(file, kept.join(u'\n') + u'\n', QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

QString TestSshd::HostPublicKeyPath() const
{
    return WorkPath() + u"/host_key.pub"_s;
}

bool TestSshd::GenerateHostKey()
{
    const QString key = WorkPath() + u"/host_key"_s;
    // Old files are removed so ssh-keygen has nothing to ask about overwriting.
    QFile::remove(key);
    QFile::remove(key + u".pub"_s);
    QString why;
    // An empty -N argument gives a key without passphrase.
    if (!Tool(u"/usr/bin/ssh-keygen"_s, {u"-q"_s, u"-t"_s, u"ed25519"_s, u"-N"_s, QString(), u"-f"_s, key}, &why)) {
        Fail(why);
        return false;
    }
    return true;
}

bool TestSshd::StartSshd()
{
    const QString conf = WorkPath() + u"/sshd_config"_s;
    // %1 is the port, %2 the work folder (three places), %3 FUser and %4 yes or no. ForceCommand
    // limits every login to SFTP.
    const QString text = u"Port %1\n"
                         "ListenAddress 127.0.0.1\n"
                         "HostKey %2/host_key\n"
                         "PidFile %2/sshd.pid\n"
                         "UsePAM no\n"
                         "PasswordAuthentication %4\n"
                         "KbdInteractiveAuthentication no\n"
                         "PubkeyAuthentication yes\n"
                         "AuthorizedKeysFile %2/authorized_keys\n"
                         "StrictModes no\n"
                         "PermitRootLogin no\n"
                         "AllowUsers %3\n"
                         "AllowTcpForwarding no\n"
                         "X11Forwarding no\n"
                         "MaxStartups 100\n"
                         "MaxSessions 100\n"
                         "LogLevel INFO\n"
                         "Subsystem sftp internal-sftp\n"
                         "ForceCommand internal-sftp\n"_s.arg(FPort)
                             .arg(WorkPath(), FUser, FPasswordLogin ? u"yes"_s : u"no"_s);
    if (!WriteText(conf, text, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        Fail(u"cannot write "_s + conf);
        return false;
    }
    // -D keeps sshd in the foreground so FPid is sshd itself; -e sends its log to stderr, which
    // lands in server.log.
    if (!Spawn({u"/usr/sbin/sshd"_s, u"-D"_s, u"-e"_s, u"-f"_s, conf}))
        return false;
    return WaitForGreeting("SSH-");
}

bool TestSshd::RestartWithNewHostKey()
{
    Stop();
    FError.clear();
    if (!GenerateHostKey())
        return false;
    // The old port is free again; sshd binds with SO_REUSEADDR.
    for (int i = 0; i < 20; ++i) {
        if (StartSshd())
            return true;
        FError.clear();
        QThread::msleep(100);
    }
    return false;
}

bool TestSshd::Restart()
{
    Stop();
    // Same tries as above with the existing host key; Stop reaps a child that did not greet.
    for (int i = 0; i < 20; ++i) {
        FError.clear();
        if (StartSshd())
            return true;
        Stop();
        QThread::msleep(100);
    }
    return false;
}

QString TestSshd::MakeClientKey(const QString &Passphrase, const QString &Type)
{
    // The counter gives each key its own file: client_key_1, client_key_2 and so on.
    const QString key = WorkPath() + u"/client_key_"_s + QString::number(++FKeyCount);
    QString why;
    if (!Tool(u"/usr/bin/ssh-keygen"_s, {u"-q"_s, u"-t"_s, Type, u"-N"_s, Passphrase, u"-f"_s, key}, &why)) {
        // Failures are reported through ADD_FAILURE and return an empty path.
        ADD_FAILURE() << why.toStdString();
        return {};
    }
    QFile auth(WorkPath() + u"/authorized_keys"_s);
    if (!auth.open(QIODevice::Append)) {
        ADD_FAILURE() << "cannot append to authorized_keys";
        return {};
    }
    // The public key is appended, so earlier client keys stay authorized.
    auth.write(ReadText(key + u".pub"_s).toUtf8());
    return key;
}
