/*
 * Runs real server programs as child processes for tests. The constructor makes a temporary work
 * folder with a served "root" below it. Spawn starts the program with its output appended to
 * server.log in that folder, WaitForGreeting polls the loopback port until the expected banner
 * arrives, and Stop ends the child by its PID. Every failure goes through Fail, which keeps the
 * reason plus the log's tail and stops the child, so Running() turns false and Error() explains
 * why. Servers that log in a system user call UseSystemUser first; its FUid/FGid then make
 * WriteFile, MakeDir and GiveToUser hand the root tree to that user.
 */
#include "TestServers.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QThread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <vector>

using namespace Qt::StringLiterals;

// The parent's environment, passed on to children by RunProgram and filtered by Spawn.
extern char **environ;

namespace {

// One shared system account for every fixture and every test program; the lock below TestUserDir
// serializes its creation.
const char *const TestUserName = "veldruntest";
// Holds the lock file and the saved password of that account; UseSystemUser sets it to mode 0700.
const char *const TestUserDir = "/var/lib/veldrun-test";

// Draws Length characters from Chars with the system generator; sizeof(Chars) - 1 leaves out the
// terminating NUL, so bounded() never picks it.
QString RandomSecret(int Length)
{
    static const char Chars[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    QString s;
    for (int i = 0; i < Length; ++i)
        s += QLatin1Char(Chars[QRandomGenerator::system()->bounded(int(sizeof(Chars) - 1))]);
    return s;
}

// Runs a helper program to its end; false (with its output in Why) on failure.
bool RunTool(const QString &Program, const QStringList &Args, const QByteArray &Input, QString *Why)
{
    QByteArray out;
    if (RunProgram(Program, Args, Input, out))
        return true;
    // Why may be null; the caller then only gets the result.
    if (Why)
        *Why = Program + u' ' + Args.join(u' ') + u" failed: "_s + QString::fromLocal8Bit(out).trimmed();
    return false;
}

} // namespace

// QTemporaryDir replaces the XXXXXX suffix with a unique part, so fixtures of the same Kind
// running at once get separate folders, and it removes the folder when the fixture is destroyed.
TestServer::TestServer(const char *Kind)
    : FWork(QDir::tempPath() + u"/veldrun-"_s + QLatin1String(Kind) + u"-XXXXXX"_s)
{
    // Servers that switch to the test user must be able to walk into the folder.
    ::chmod(QFile::encodeName(FWork.path()).constData(), 0755);
    // Only "root" is served and handed to the test user; configs, keys and the log stay one level
    // above it.
    QDir(FWork.path()).mkpath(u"root"_s);
}

TestServer::~TestServer()
{
    // The destructor body runs before the FWork member is destroyed, so the child is gone before
    // its folder is removed.
    Stop();
}

QString TestServer::Server() const
{
    return Host() + u':' + QString::number(FPort);
}

QString TestServer::Root() const
{
    return FWork.path() + u"/root"_s;
}

QString TestServer::LocalPath(const QString &Relative) const
{
    return Root() + u'/' + Relative;
}

QString TestServer::LogText() const
{
    QFile f(FWork.path() + u"/server.log"_s);
    // A server that was never spawned has no log, which gives an empty string; Fail then adds no
    // log section.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll());
}

bool TestServer::WriteFile(const QString &Relative, const QByteArray &Data, const QDateTime &Modified)
{
    const QString path = LocalPath(Relative);
    const QString dir = QFileInfo(path).absolutePath();
    // Creates every missing parent: Relative "a/b/c.txt" creates root/a/b.
    if (!QDir().mkpath(dir))
        return false;
    QFile f(path);
    // Truncate replaces an existing file whole; a short write counts as failure.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(Data) != Data.size())
        return false;
    f.flush(); // a later flush would move the time again
    // The default, invalid Modified keeps whatever time the write gave the file.
    if (Modified.isValid() && !f.setFileTime(Modified, QFileDevice::FileModificationTime))
        return false;
    f.close();
    // Hands the whole root tree, not just the file, so the parent folders mkpath just made belong
    // to the server user too.
    GiveToUser(Root());
    return true;
}

bool TestServer::MakeDir(const QString &Relative)
{
    if (!QDir().mkpath(LocalPath(Relative)))
        return false;
    GiveToUser(Root());
    return true;
}

void TestServer::GiveToUser(const QString &Path) const
{
    // FUid stays -1 unless UseSystemUser filled it, so servers that run as the calling user skip
    // the chown walk.
    if (FUid == static_cast<uid_t>(-1))
        return;
    // lchown changes symbolic links themselves and leaves their targets alone.
    auto own = [this](const QString &p) {
        // A file the server cannot change shows up as the test's failure.
        [[maybe_unused]] const int rc = ::lchown(QFile::encodeName(p).constData(), FUid, FGid);
    };
    own(Path);
    // Hidden and System also take dot-files and special entries; Subdirectories walks the whole
    // tree below Path.
    QDirIterator it(Path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        own(it.next());
}

void TestServer::Fail(const QString &Why)
{
    FError = Why;
    // At most the last 2000 characters of the log; a shorter log is taken whole.
    const QString log = LogText().right(2000);
    if (!log.isEmpty())
        FError += u"\n--- server log ---\n"_s + log;
    // Stopping makes Running() false, which VELDRUN_REQUIRE_SERVER turns into a test failure
    // showing FError.
    Stop();
}

// Binds port 0 on loopback so the kernel picks an unused port, reads it back and closes the
// socket. The port is free only at that moment, so callers retry when the server then fails to
// bind; 0 means no socket could be made or bound.
int TestServer::FreePort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0)
        return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof(a);
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0
        && ::getsockname(s, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(s);
    return port;
}

// Builds a NUL-terminated argv, connects the child's stdin to one pipe and its stdout and stderr
// to another, writes Input, closes the write end so the child sees end of file, then reads until
// the child closes its output and reaps it.
bool RunProgram(const QString &Program, const QStringList &Args, const QByteArray &Input, QByteArray &Output)
{
    Output.clear();
    // args owns the encoded bytes and argv only points into them, so args must outlive the spawn.
    std::vector<QByteArray> args{QFile::encodeName(Program)};
    for (const QString &a : Args)
        args.push_back(QFile::encodeName(a));
    std::vector<char *> argv;
    for (QByteArray &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int in[2], out[2];
    // O_CLOEXEC keeps the pipe ends out of other children; dup2 clears that flag on the copies at
    // 0, 1 and 2, so only those survive exec.
    if (::pipe2(in, O_CLOEXEC) != 0)
        return false;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    pid_t pid = 0;
    // posix_spawnp searches PATH when Program contains no slash.
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    // The parent then closes its copies of the child's ends; while out[1] stayed open here the
    // read loop below would never see end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    // The inputs are a line or two, far below a pipe's buffer.
    if (rc == 0 && !Input.isEmpty() && ::write(in[1], Input.constData(), size_t(Input.size())) != Input.size())
        Output = "cannot write to the program\n";
    ::close(in[1]);
    // rc is an errno value, so a missing program gives "cannot start: " plus strerror's text for
    // ENOENT.
    if (rc != 0) {
        ::close(out[0]);
        Output = QByteArray("cannot start: ") + strerror(rc);
        return false;
    }
    char buffer[4096];
    ssize_t n;
    // An interrupted read is retried without appending; 0 bytes means the child closed its output.
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        Output.append(buffer, n > 0 ? n : 0);
    ::close(out[0]);
    int status = 0;
    // Retries only on EINTR, so the child is always reaped once.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal fails as well as one exiting with a non-zero code.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Starts Argv[0] by its path (posix_spawn, no PATH search) with stdin from /dev/null and stdout
// plus stderr appended to server.log; on success FPid holds the child's PID and Running() is true.
bool TestServer::Spawn(const QStringList &Argv)
{
    const QByteArray logPath = QFile::encodeName(FWork.path() + u"/server.log"_s);
    std::vector<QByteArray> args;
    for (const QString &a : Argv)
        args.push_back(QFile::encodeName(a));
    std::vector<char *> argv;
    for (QByteArray &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // O_APPEND makes a restarted server add to the log of earlier runs instead of overwriting it.
    posix_spawn_file_actions_addopen(&actions, 1, logPath.constData(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // fd 2 is a copy of the freshly opened fd 1, so both share one file offset in the log.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // Its own process group, so a terminal's Ctrl+C reaches it through us only.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 means the child's group id becomes its own PID.
    posix_spawnattr_setpgroup(&attr, 0);
    std::vector<char *> envp;
    // zone must outlive posix_spawn because envp points into it. With FZone set, every TZ entry of
    // the parent is left out and a single TZ=FZone added; an empty FZone passes the environment
    // unchanged.
    QByteArray zone = "TZ=" + FZone;
    for (char **e = environ; *e; ++e)
        if (FZone.isEmpty() || qstrncmp(*e, "TZ=", 3) != 0)
            envp.push_back(*e);
    if (!FZone.isEmpty())
        envp.push_back(zone.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        // FPid is still 0 here, so Fail's Stop does nothing.
        Fail(u"cannot start "_s + Argv.first() + u": "_s + QString::fromLocal8Bit(strerror(rc)));
        return false;
    }
    FPid = pid;
    return true;
}

// Every 20 ms until the deadline: checks whether the child has exited, connects to the port, reads
// until Greeting.size() bytes arrive or 2 s pass without data, and succeeds when the bytes start
// with Greeting. A refused connection simply leads to the next round.
bool TestServer::WaitForGreeting(const QByteArray &Greeting, int TimeoutMs)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(TimeoutMs);
    while (Clock::now() < deadline) {
        int status = 0;
        // WNOHANG reaps an exited child without blocking; FPid is reset before Fail so Stop does
        // not signal a PID that was already reaped.
        if (FPid > 0 && ::waitpid(FPid, &status, WNOHANG) == FPid) {
            FPid = 0;
            // status is the raw waitpid status word, not the exit code.
            Fail(u"server exited during start-up (status "_s + QString::number(status) + u')');
            return false;
        }
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(FPort));
        bool ok = false;
        if (::connect(s, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0) {
            pollfd p{s, POLLIN, 0};
            QByteArray got;
            // "220" needs three bytes; a banner "220 ready\r\n" read in one chunk stops the loop
            // and passes startsWith.
            while (got.size() < Greeting.size() && ::poll(&p, 1, 2000) > 0) {
                char buf[256];
                const ssize_t n = ::read(s, buf, sizeof(buf));
                if (n <= 0)
                    break;
                got.append(buf, n);
            }
            ok = got.startsWith(Greeting);
        }
        ::close(s);
        if (ok)
            return true;
        QThread::msleep(20);
    }
    Fail(u"server did not answer on port "_s + QString::number(FPort));
    return false;
}

// SIGTERM, then up to 300 checks 10 ms apart (about 3 s) before SIGKILL; the blocking waitpid
// reaps the child. FPid 0 makes a second call return at once.
void TestServer::Stop()
{
    if (FPid <= 0)
        return;
    ::kill(FPid, SIGTERM);
    for (int i = 0; i < 300; ++i) {
        if (::waitpid(FPid, nullptr, WNOHANG) == FPid) {
            FPid = 0;
            return;
        }
        QThread::msleep(10);
    }
    ::kill(FPid, SIGKILL);
    ::waitpid(FPid, nullptr, 0);
    FPid = 0;
}

bool TestServer::UseSystemUser()
{
    // Sets only FSkipReason and leaves FError empty, so VELDRUN_REQUIRE_SERVER skips instead of
    // failing.
    if (::geteuid() != 0) {
        FSkipReason = u"this server logs in a system user; creating it needs root "
                      u"(run the test suite as root, as CI does)"_s;
        return false;
    }
    QString why;
    QDir().mkpath(QLatin1String(TestUserDir));
    ::chmod(TestUserDir, 0700);
    // Parallel test programs must not race over the user and its password.
    const QByteArray lockPath = QByteArray(TestUserDir) + "/lock";
    // flock blocks until other test programs release the lock; the Unlock guard below releases it
    // on every return.
    const int lock = ::open(lockPath.constData(), O_RDWR | O_CREAT, 0600);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
        Fail(u"cannot lock "_s + QString::fromLatin1(lockPath));
        if (lock >= 0)
            ::close(lock);
        return false;
    }
    struct Unlock {
        int fd;
        ~Unlock() { ::flock(fd, LOCK_UN); ::close(fd); }
    } unlock{lock};

    const QString name = QLatin1String(TestUserName);
    // useradd runs only when the account is absent, so later runs reuse it.
    if (::getpwnam(TestUserName) == nullptr
        && !RunTool(u"/usr/sbin/useradd"_s,
                    {u"--create-home"_s, u"--shell"_s, u"/bin/sh"_s, u"--comment"_s,
                     u"Veldrun test account"_s, name},
                    {}, &why)) {
        Fail(why);
        return false;
    }
    // Looked up again so a freshly created account is found too.
    const passwd *pw = ::getpwnam(TestUserName);
    if (pw == nullptr) {
        Fail(u"test user "_s + name + u" missing after useradd"_s);
        return false;
    }
    FUid = pw->pw_uid;
    FGid = pw->pw_gid;
    const QString home = QFile::decodeName(pw->pw_dir);
    // An account that exists without its home gets the folder created and given to it.
    if (!QFileInfo::exists(home)) {
        QDir().mkpath(home);
        [[maybe_unused]] const int rc = ::chown(pw->pw_dir, FUid, FGid);
    }

    // The saved password is reused when the file is readable and not empty, so every run and
    // program agrees with the one chpasswd set.
    QFile pwFile(QLatin1String(TestUserDir) + u"/password"_s);
    if (pwFile.open(QIODevice::ReadOnly)) {
        FPassword = QString::fromUtf8(pwFile.readAll()).trimmed();
        pwFile.close();
    }
    if (FPassword.isEmpty()) {
        FPassword = RandomSecret(20);
        // chpasswd reads "name:password\n" from its standard input.
        if (!RunTool(u"/usr/sbin/chpasswd"_s, {}, (name + u':' + FPassword + u'\n').toUtf8(), &why)) {
            Fail(why);
            return false;
        }
        if (!pwFile.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            Fail(u"cannot write "_s + pwFile.fileName());
            return false;
        }
        // The file is made owner-only before the password is written into it.
        pwFile.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        pwFile.write(FPassword.toUtf8());
        pwFile.close();
    }
    // FUser is set only on success, so any failure above leaves User() empty.
    FUser = name;
    GiveToUser(Root());
    return true;
}
