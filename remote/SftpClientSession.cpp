// The SFTP client's session: connecting, the host key, the helper thread
// that library calls wait on, and what a failed call means.
#include "SftpClient.h"

#include "KtxLogger.h"
#include "KtxMisc.h"
#include "KtxPrivateFile.h"
#include "KtxStrings.h"
#include "SshKeyFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

// How long a library call may go on after a cancel request before its
// connection is cut.
constexpr auto CancelGrace = std::chrono::seconds(1);
// How long a draining transfer may go without data from the server before RunBlocking cuts the
// socket; the wait restarts whenever data arrives, so a slow server that still answers is not cut.
constexpr auto DrainGrace = std::chrono::seconds(4);

// Milliseconds since data last came in on Socket; -1 when unknown.
qint64 MsSinceData(int Socket)
{
    // -1 makes RunBlocking measure quiet time from the start of the operation alone, for example
    // before ssh_connect has handed over the socket.
    if (Socket < 0)
        return -1;
    tcp_info info{};
    socklen_t len = sizeof(info);
    // On Linux, tcpi_last_data_recv holds the milliseconds since data last arrived on the
    // connection; a failing getsockopt, such as on a closed descriptor, gives -1.
    if (::getsockopt(Socket, IPPROTO_TCP, TCP_INFO, &info, &len) != 0)
        return -1;
    return info.tcpi_last_data_recv;
}

} // namespace

// State shared by RunBlocking's owner loop and its helper thread; Mutex guards all three fields
// and Changed wakes either side. GuiTask points at a Task owned by the caller of OnOwnerThread,
// which waits until GuiTaskDone, so the pointer stays valid while the owner runs it.
struct TSftpClient::TWorker {
    std::mutex Mutex;
    std::condition_variable Changed;
    bool Done = false;
    const std::function<void()> *GuiTask = nullptr;
    bool GuiTaskDone = false;
};

void TSftpClient::RunBlocking(const std::function<void()> &Work)
{
    using Clock = std::chrono::steady_clock;
    TWorker worker;
    // FWorker points at this stack object only until the helper is joined; outside that window
    // OnOwnerThread runs its task directly.
    FWorker = &worker;
    // Cleared for every call so that a stop, drain or kill from the previous call does not carry
    // over into this one.
    FStop = false;
    FDraining = false;
    FKilled = kiNone;
    std::exception_ptr failure;
    // Work's exception is caught on the helper thread and rethrown here after the join; letting it
    // escape the thread would terminate the program.
    std::thread thread([&] {
        try {
            Work();
        } catch (...) {
            failure = std::current_exception();
        }
        // Done is set under the lock, so the owner loop cannot miss it between its check and its
        // wait.
        std::lock_guard<std::mutex> lock(worker.Mutex);
        worker.Done = true;
        worker.Changed.notify_all();
    });
    const auto start = Clock::now();
    auto lastCheck = start;
    Clock::time_point cancelAt{};
    Clock::time_point drainAt{};
    const qint64 stallMs = qint64(StallLimitSeconds()) * 1000;
    std::unique_lock<std::mutex> lock(worker.Mutex);
    while (!worker.Done) {
        if (worker.GuiTask) {
            // exchange empties the slot so each task runs once. The lock is dropped while it runs,
            // since the task may take a while; GuiTaskDone is then set under the lock to release
            // OnOwnerThread.
            const std::function<void()> *task = std::exchange(worker.GuiTask, nullptr);
            lock.unlock();
            (*task)();
            lock.lock();
            worker.GuiTaskDone = true;
            worker.Changed.notify_all();
            continue;
        }
        // The timed wait makes the cancel and stall checks run about every 100 ms even when no
        // notification comes.
        worker.Changed.wait_for(lock, std::chrono::milliseconds(100));
        // Once the socket has been cut, no further checks are needed: the loop only waits for Work
        // to return.
        if (worker.Done || worker.GuiTask || FKilled != kiNone)
            continue;
        lock.unlock();
        const auto now = Clock::now();
        // CancelRequested is asked at most once per CancelCheckEvery; cancelAt records when the
        // stop began, for the grace checks below.
        if (!FStop && now - lastCheck >= CancelCheckEvery) {
            lastCheck = now;
            if (CancelRequested()) {
                FStop = true;
                cancelAt = now;
            }
        }
        const int fd = FSocket;
        // Quiet since the operation began, or since the last data if later.
        qint64 quietMs = std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
        const qint64 sinceData = MsSinceData(fd);
        if (sinceData >= 0)
            quietMs = qMin(quietMs, sinceData);
        // drainAt is taken on the first pass that sees FDraining and is never moved afterwards.
        if (FDraining && drainAt == Clock::time_point())
            drainAt = now;
        int kill = kiNone;
        // After a cancel without draining, the call is cut 1 s later. While draining, it is cut
        // only after DrainGrace of quiet: with draining begun 10 s ago and data 5 s ago,
        // drainQuiet is 5000, which reaches 4000. Stalls are judged only while no stop is pending.
        if (FStop && cancelAt != Clock::time_point()) {
            if (!FDraining) {
                if (now - cancelAt >= CancelGrace)
                    kill = kiCancel;
            } else {
                // A server that still answers is let finish, however slow.
                qint64 drainQuiet = std::chrono::duration_cast<std::chrono::milliseconds>(now - drainAt).count();
                if (sinceData >= 0)
                    drainQuiet = qMin(drainQuiet, sinceData);
                if (drainQuiet >= std::chrono::duration_cast<std::chrono::milliseconds>(DrainGrace).count())
                    kill = kiCancel;
            }
        }
        else if (quietMs >= stallMs)
            kill = kiStall;
        // Without a socket nothing can be cut. FKilled is set before the shutdown, so Work, whose
        // call fails because of it, already sees why.
        if (kill != kiNone && fd >= 0) {
            FKilled = kill;
            ::shutdown(fd, SHUT_RDWR);
        }
        lock.lock();
    }
    lock.unlock();
    // The join comes before FWorker is cleared, so no OnOwnerThread call can still be using the
    // worker.
    thread.join();
    FWorker = nullptr;
    if (failure)
        std::rethrow_exception(failure);
}

void TSftpClient::OnOwnerThread(const std::function<void()> &Task)
{
    // Without a helper thread the caller is already the owner thread.
    TWorker *worker = FWorker;
    if (!worker) {
        Task();
        return;
    }
    std::unique_lock<std::mutex> lock(worker->Mutex);
    // The owner loop picks the task up on its next pass and sets GuiTaskDone; the wait's predicate
    // guards against spurious wakeups.
    worker->GuiTask = &Task;
    worker->GuiTaskDone = false;
    worker->Changed.notify_all();
    worker->Changed.wait(lock, [worker] { return worker->GuiTaskDone; });
}

bool TSftpClient::BeginOperation()
{
    // Cleared even when the base check fails, so the reason for an earlier cut does not colour the
    // messages of this operation.
    FKilled = kiNone;
    if (!TCustomFtpClient::BeginOperation())
        return false;
    FSftp->errnum = SSH_FX_OK; // a failure leaving it so came from below SFTP
    // An old server text would otherwise be attached to an unrelated failure by SftpError.
    FServerMessage.clear();
    return true;
}

bool TSftpClient::CheckLost()
{
    // With no session there is nothing to ask; the stored flag is the answer.
    if (!FSsh)
        return FLost;
    const int code = FSftp ? sftp_get_error(FSftp.get()) : SSH_FX_OK;
    // A failure without an SFTP status came from the SSH layer below it.
    const bool gone = FKilled != kiNone || !ssh_is_connected(FSsh.get()) || ssh_get_error_code(FSsh.get()) == SSH_FATAL
        || code == SSH_FX_OK || code == SSH_FX_NO_CONNECTION || code == SSH_FX_CONNECTION_LOST;
    if (gone)
        MarkLost();
    // MarkLost only ever raises FLost here; FConnectionLost mirrors whatever FLost is now.
    FConnectionLost = FLost;
    return FLost;
}

void TSftpClient::FreeSession()
{
    // The SFTP session goes before the SSH session it runs on. FSocket is cleared so that neither
    // the watcher nor CutSession shuts a descriptor number that the system may reuse.
    FSftp.reset();
    FSsh.reset();
    FSocket = -1;
}

QString TSftpClient::SshError() const
{
    return CleanMessage(QString::fromUtf8(ssh_get_error(FSsh.get())));
}

QString TSftpClient::SftpError(const QString &What) const
{
    // The reason for a cut is given first: once the socket is shut down, the library's own status
    // would only speak of a broken connection.
    if (FKilled == kiCancel)
        return CleanMessage(What + u": cancelled"_s);
    if (FKilled == kiStall)
        return CleanMessage(What + u": no data from the server for "_s + QString::number(StallLimitSeconds())
                            + u" s, connection given up"_s);
    // Indexed by SFTP status code, so a code from 0 to 13 has a name; any other code is shown as
    // "error N".
    static const char *const Names[] = {"OK", "end of file", "no such file", "permission denied", "failure",
                                        "bad message", "no connection", "connection lost", "operation unsupported",
                                        "invalid handle", "no such path", "file already exists",
                                        "write protected", "no media"};
    const int code = FSftp ? sftp_get_error(FSftp.get()) : -1;
    // Every sign of a lost connection, including a failure that left the status at OK, gives the
    // same message, with the SSH layer's text when there is one.
    if (FLost || code == SSH_FX_OK || code == SSH_FX_NO_CONNECTION || code == SSH_FX_CONNECTION_LOST
        || (FSsh && (!ssh_is_connected(FSsh.get()) || ssh_get_error_code(FSsh.get()) == SSH_FATAL))) {
        const QString ssh = FSsh ? QString::fromUtf8(ssh_get_error(FSsh.get())) : QString();
        return CleanMessage(What + u": connection to the server lost"_s + (ssh.isEmpty() ? QString() : u" ("_s + ssh + u')'));
    }
    QString text = code >= 0 && code < int(std::size(Names)) ? QString::fromLatin1(Names[code])
                                                             : u"error "_s + QString::number(code);
    // The server's text read by the pipeline is preferred over the library's error text; either is
    // appended only to the generic failure code.
    const QString ssh = !FServerMessage.isEmpty() ? FServerMessage
        : FSsh                                    ? QString::fromUtf8(ssh_get_error(FSsh.get()))
                                                  : QString();
    if (code == SSH_FX_FAILURE && !ssh.isEmpty())
        text += u" ("_s + ssh + u')';
    return CleanMessage(What + u": "_s + text);
}

bool TSftpClient::Connect(const QString &AServer, const QString &AUsername, const QString &APassword)
{
    return DoConnect(AServer, AUsername, APassword, auPassword, nullptr, FConnectTimeout);
}

bool TSftpClient::ConnectKeyFile(const QString &AServer, const QString &AUsername, const QString &APassword,
                                 const QString &AKeyFile)
{
    // The key is loaded before any network contact, so a bad key file raises at once. SSH_EOF is
    // taken as an unreadable file and any other failure as a wrong passphrase or an unknown
    // format; TSshKey frees the key once DoConnect has returned.
    FProtocolName = u"SFTP"_s;
    FConnectMsg.clear();
    Log(u"Read key file"_s, ltAction);
    ssh_key imported = nullptr;
    const QByteArray pass = APassword.toUtf8();
    const int rc = ssh_pki_import_privkey_file(QFile::encodeName(AKeyFile).constData(),
                                               pass.isEmpty() ? nullptr : pass.constData(), RefuseSshPassphrase,
                                               nullptr, &imported);
    const TSshKey key(imported);
    if (rc == SSH_EOF)
        throw ERemote(u"Cannot read key file \""_s + AKeyFile + u'"');
    if (rc != SSH_OK)
        throw ERemote(u"Cannot load key file \""_s + AKeyFile + u"\" (wrong passphrase or unknown format)"_s);
    return DoConnect(AServer, AUsername, QString(), auKey, key.get(), FConnectTimeout);
}

static QString KnownHostsPath(const QString &Configured)
{
    // An empty setting selects the default file in the user's config folder.
    return Configured.isEmpty() ? UserConfigFolder() + u"known_hosts"_s : Configured;
}

bool TSftpClient::DoConnect(const QString &AServer, const QString &AUsername, const QString &Secret, TAuth Auth,
                            ssh_key_struct *Key, int TimeoutSeconds)
{
    FProtocolName = u"SFTP"_s;
    FConnectMsg.clear();
    // Each connect starts from a fresh session. FConnectFailure begins at cfUnreachable and is
    // moved on to cfIdentity or cfRefused as each step is reached.
    FreeSession();
    FLost = false;
    FConnectionLost = false;
    FConnectFailure = cfUnreachable;
    QString host;
    int port = 22;
    SplitServer(AServer, 22, host, port);
    Log(u"Connect to SFTP server "_s + host + u':' + QString::number(port) + u" as user "_s + AUsername, ltAction);

    FSsh.reset(ssh_new());
    if (!FSsh) {
        FConnectMsg = u"Cannot start the SSH library"_s;
        return false;
    }
    // A port is passed on only when the server string names one; 0 leaves the choice to the
    // config, or to 22.
    ConfigureSession(host, AServer.contains(u':') ? port : 0, AUsername, TimeoutSeconds);
    if (!FCallbacks) {
        // The callbacks are made once and reused across reconnects. connect_status_function stores
        // the socket the first time it is called, which lets the watcher in RunBlocking cut a
        // connect that hangs.
        FCallbacks = std::make_shared<ssh_callbacks_struct>();
        ssh_callbacks_init(FCallbacks.get());
        FCallbacks->userdata = this;
        // An encrypted key without the passphrase is skipped, never asked
        // for on the terminal.
        FCallbacks->auth_function = RefuseSshPassphrase;
        FCallbacks->connect_status_function = [](void *User, float) {
            auto *self = static_cast<TSftpClient *>(User);
            if (self->FSocket < 0)
                self->FSocket = int(ssh_get_fd(self->FSsh.get()));
        };
    }
    ssh_set_callbacks(FSsh.get(), FCallbacks.get());
    // A Host alias of ~/.ssh/config names the real host and port.
    char *realHost = nullptr;
    // Read back after the config has been applied, so that the host key is checked and reported
    // under the real host and port rather than the alias.
    if (ssh_options_get(FSsh.get(), SSH_OPTIONS_HOST, &realHost) == SSH_OK && realHost) {
        host = QString::fromUtf8(realHost);
        ssh_string_free_char(realHost);
    }
    unsigned int realPort = 0;
    if (ssh_options_get_port(FSsh.get(), &realPort) == SSH_OK && realPort > 0)
        port = int(realPort);

    auto fail = [this](const QString &Msg) {
        FailConnect(Msg);
        FreeSession();
        return false;
    };
    int connected = SSH_ERROR;
    // ssh_connect runs under RunBlocking, so a cancel request or a silent server can end it once
    // the socket exists.
    RunBlocking([&] { connected = ssh_connect(FSsh.get()); });
    if (FKilled == kiCancel)
        return fail(u"Cancelled"_s);
    if (connected != SSH_OK)
        return fail(SshError());
    // The host key is settled before any authentication, so no credential is sent to an unaccepted
    // server.
    if (!CheckHostKey(host, port)) {
        FConnectFailure = cfIdentity;
        Log(FConnectMsg, ltError);
        FreeSession();
        return false;
    }
    int auth = SSH_AUTH_ERROR;
    const QByteArray pw = Secret.toUtf8();
    RunBlocking([&] {
        if (Auth == auKey) {
            auth = ssh_userauth_publickey(FSsh.get(), nullptr, Key);
            return;
        }
        // Keys first, as OpenSSH tries them: the agent's, then ~/.ssh/id_*
        // and the IdentityFile lines of ~/.ssh/config, an encrypted one
        // opened with the password as its passphrase. Then the password.
        auth = ssh_userauth_publickey_auto(FSsh.get(), nullptr, pw.isEmpty() ? nullptr : pw.constData());
        // The password is tried only when the keys were refused without a hard error and a
        // password was given.
        if (auth != SSH_AUTH_SUCCESS && auth != SSH_AUTH_ERROR && !pw.isEmpty())
            auth = ssh_userauth_password(FSsh.get(), nullptr, pw.constData());
    });
    if (FKilled == kiCancel)
        return fail(u"Cancelled"_s);
    // From this point on, a failure counts as a refusal by the server rather than as an
    // unreachable host.
    FConnectFailure = cfRefused;
    if (auth != SSH_AUTH_SUCCESS)
        return fail(u"Authentication failed: "_s + SshError());

    bool started = false;
    RunBlocking([&] {
        FSftp.reset(sftp_new(FSsh.get()));
        started = FSftp && sftp_init(FSftp.get()) == SSH_OK;
    });
    if (FKilled == kiCancel)
        return fail(u"Cancelled"_s);
    // Unlike the earlier steps, a failure to start SFTP raises instead of returning false.
    if (!started) {
        const QString msg = u"Cannot start the SFTP subsystem: "_s + SshError();
        FreeSession();
        throw ERemote(msg);
    }
    FConnectFailure = cfNone;
    return true;
}

void TSftpClient::ConfigureSession(const QString &Host, int ExplicitPort, const QString &User, int TimeoutSeconds)
{
    ssh_session session = FSsh.get();
    const QByteArray host = Host.toUtf8();
    const QByteArray user = User.toUtf8();
    bool processConfig = false; // read below, on purpose, and only the user's own file
    // Turning this off keeps libssh from reading configuration files on its own at connect time.
    ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &processConfig);
    ssh_options_set(session, SSH_OPTIONS_HOST, host.constData());
    if (!user.isEmpty())
        ssh_options_set(session, SSH_OPTIONS_USER, user.constData());
    // The server name may be a Host alias of ~/.ssh/config: its HostName,
    // Port, User, IdentityFile and ProxyJump apply. What the profile names
    // (a port after the host, a user) wins.
    const QString config = QDir::homePath() + u"/.ssh/config"_s;
    // The config is parsed after the host is set, so that a Host alias can match, and before the
    // explicit port, so that the port from the profile wins.
    if (QFileInfo::exists(config))
        ssh_options_parse_config(session, QFile::encodeName(config).constData());
    if (ExplicitPort > 0) {
        unsigned int port = unsigned(ExplicitPort);
        ssh_options_set(session, SSH_OPTIONS_PORT, &port);
    }
    long timeout = TimeoutSeconds;
    int nodelay = 1;
    ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &timeout);
    ssh_options_set(session, SSH_OPTIONS_NODELAY, &nodelay);
    // Set after the config, which must not point them elsewhere. A key
    // OpenSSH trusts for this user is trusted here too: libssh reads the
    // "global" file after ours. An unknown key is always a question.
    const QString known = KnownHostsPath(FKnownHostsFile);
    QDir().mkpath(QFileInfo(known).absolutePath());
    // The library creates the file world-readable; it says which servers this
    // user reaches, so it is made private first.
    const int knownFd = OpenPrivateFile(known, O_WRONLY);
    if (knownFd >= 0)
        ::close(knownFd);
    ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, QFile::encodeName(known).constData());
    const QByteArray userKnown = QFile::encodeName(QDir::homePath() + u"/.ssh/known_hosts"_s);
    ssh_options_set(session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, userKnown.constData());
    // Strict checking makes the connection depend on the result of CheckHostKey rather than
    // accepting unknown keys on its own.
    int strict = 1;
    ssh_options_set(session, SSH_OPTIONS_STRICTHOSTKEYCHECK, &strict);
}

bool TSftpClient::CheckHostKey(const QString &Host, int Port)
{
    THostKeyInfo info;
    info.Host = Host;
    info.Port = Port;
    ssh_key serverKey = nullptr;
    // The fingerprint is the SHA-256 form; it stays empty when the key or its hash cannot be had,
    // and an unknown key is then refused without a question.
    if (ssh_get_server_publickey(FSsh.get(), &serverKey) == SSH_OK) {
        const TSshKey key(serverKey);
        info.KeyType = QString::fromLatin1(ssh_key_type_to_char(ssh_key_type(key.get())));
        unsigned char *hashBytes = nullptr;
        size_t len = 0;
        if (ssh_get_publickey_hash(key.get(), SSH_PUBLICKEY_HASH_SHA256, &hashBytes, &len) == 0) {
            const TSshHash hash(hashBytes);
            const TSshText text(ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash.get(), len));
            info.Fingerprint = QString::fromLatin1(text.get());
        }
    }
    const QString where = Host + u':' + QString::number(Port);
    // OK connects with no question asked. UNKNOWN or NOT_FOUND go to the question and are stored
    // only when accepted. CHANGED or OTHER are refused and the stored key is left in place. Any
    // other result, such as an error, is refused.
    switch (ssh_session_is_known_server(FSsh.get())) {
    case SSH_KNOWN_HOSTS_OK:
        return true;
    case SSH_KNOWN_HOSTS_UNKNOWN:
    case SSH_KNOWN_HOSTS_NOT_FOUND:
        // Nothing goes to the server, the password least of all, before
        // someone who can compare the fingerprint said yes.
        if (info.Fingerprint.isEmpty() || !FHostKeyQuestion || !FHostKeyQuestion(info)) {
            FConnectMsg = u"Unknown host key of "_s + where + u" (" + info.KeyType + u' ' + info.Fingerprint
                + u") not accepted"_s;
            return false;
        }
        if (ssh_session_update_known_hosts(FSsh.get()) != SSH_OK) {
            FConnectMsg = u"Cannot store the host key of "_s + where + u": "_s + SshError();
            return false;
        }
        Log(u"Host key of "_s + where + u" accepted and stored: "_s + info.KeyType + u' ' + info.Fingerprint, ltInfo);
        return true;
    case SSH_KNOWN_HOSTS_CHANGED:
    case SSH_KNOWN_HOSTS_OTHER: {
        const QString file = KnownHostsPath(FKnownHostsFile);
        FConnectMsg = u"The host key of "_s + where + u" has changed (now "_s + info.KeyType + u' ' + info.Fingerprint
            + u"). Connection refused: this may be an attack. If the server was really reinstalled, remove its line "
              u"from "_s + file + u" (ssh-keygen -R \"["_s + Host + u"]:"_s + QString::number(Port) + u"\" -f "_s
            + file + u") or from ~/.ssh/known_hosts"_s;
        return false;
    }
    default:
        FConnectMsg = u"Cannot check the host key of "_s + where + u": "_s + SshError();
        return false;
    }
}

void TSftpClient::Disconnect()
{
    FLost = false;
    // A session that is already gone is freed without a log line.
    if (!FSsh || !ssh_is_connected(FSsh.get())) {
        FreeSession();
        return;
    }
    Log(u"Disconnect from SFTP server"_s, ltAction);
    FreeSession();
}

bool TSftpClient::Connected() const
{
    // Connected only when both sessions exist, no loss has been recorded and the library still
    // reports the connection.
    return FSsh && FSftp && !FLost && ssh_is_connected(FSsh.get());
}
