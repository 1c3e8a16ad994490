#include "SftpClient.h"

#include "KtxLogger.h"
#include "KtxMisc.h"
#include "KtxStrings.h"
#include "ListParser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr int UploadBlock = 128 * 1024;
// 64 KiB reads beat 128 KiB ones by half on loopback (libssh's channel window).
constexpr int DownloadBlock = 64 * 1024;
constexpr int RequestsInFlight = 16;
// How long a library call may go on after a cancel request before its
// connection is cut.
constexpr auto CancelGrace = std::chrono::seconds(1);

QByteArray Bytes(const QString &Path)
{
    if (Path.contains(QChar(0)))
        throw ERemote(u"Invalid character in remote name \""_s + Path + u'"');
    return Path.toUtf8();
}

TFtpFileType TypeOf(uint8_t Type)
{
    switch (Type) {
    case SSH_FILEXFER_TYPE_REGULAR:
        return ftFile;
    case SSH_FILEXFER_TYPE_DIRECTORY:
        return ftFolder;
    case SSH_FILEXFER_TYPE_SYMLINK:
        return ftSymlink;
    default:
        return ftOther;
    }
}

TDateTime MTime(const sftp_attributes_struct *A)
{
    // UTC on the wire; local time like the FTP client's times, so the two
    // sides compare without a measured offset.
    const qint64 ms = qint64(A->mtime) * 1000 + A->mtime_nseconds / 1000000;
    return UtcToLocalDateTime(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC));
}

// Milliseconds since data last came in on Socket; -1 when unknown.
qint64 MsSinceData(int Socket)
{
    if (Socket < 0)
        return -1;
    tcp_info info{};
    socklen_t len = sizeof(info);
    if (::getsockopt(Socket, IPPROTO_TCP, TCP_INFO, &info, &len) != 0)
        return -1;
    return info.tcpi_last_data_recv;
}

} // namespace

TSftpClient::TSftpClient(TLogger *ALogger) : TCustomFtpClient(ALogger)
{
    FProtocolName = u"SFTP"_s;
}

TSftpClient::~TSftpClient()
{
    FreeSession();
}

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
    FWorker = &worker;
    FStop = false;
    FKilled = kiNone;
    std::exception_ptr failure;
    std::thread thread([&] {
        try {
            Work();
        } catch (...) {
            failure = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(worker.Mutex);
        worker.Done = true;
        worker.Changed.notify_all();
    });
    const auto start = Clock::now();
    auto lastCheck = start;
    Clock::time_point cancelAt{};
    const qint64 stallMs = qint64(StallLimitSeconds()) * 1000;
    std::unique_lock<std::mutex> lock(worker.Mutex);
    while (!worker.Done) {
        if (worker.GuiTask) {
            const std::function<void()> *task = std::exchange(worker.GuiTask, nullptr);
            lock.unlock();
            (*task)();
            lock.lock();
            worker.GuiTaskDone = true;
            worker.Changed.notify_all();
            continue;
        }
        worker.Changed.wait_for(lock, std::chrono::milliseconds(100));
        if (worker.Done || worker.GuiTask || FKilled != kiNone)
            continue;
        lock.unlock();
        const auto now = Clock::now();
        if (!FStop && now - lastCheck >= CancelCheckEvery) {
            lastCheck = now;
            if (CancelRequested()) {
                FStop = true;
                cancelAt = now;
            }
        }
        const int fd = FSsh ? int(ssh_get_fd(FSsh.get())) : -1;
        // Quiet since the operation began, or since the last data if later.
        qint64 quietMs = std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
        const qint64 sinceData = MsSinceData(fd);
        if (sinceData >= 0)
            quietMs = qMin(quietMs, sinceData);
        int kill = kiNone;
        if (FStop && cancelAt != Clock::time_point() && now - cancelAt >= CancelGrace)
            kill = kiCancel;
        else if (quietMs >= stallMs)
            kill = kiStall;
        if (kill != kiNone && fd >= 0) {
            FKilled = kill;
            ::shutdown(fd, SHUT_RDWR);
        }
        lock.lock();
    }
    lock.unlock();
    thread.join();
    FWorker = nullptr;
    if (failure)
        std::rethrow_exception(failure);
}

void TSftpClient::OnGui(const std::function<void()> &Task)
{
    TWorker *worker = FWorker;
    if (!worker) {
        Task();
        return;
    }
    std::unique_lock<std::mutex> lock(worker->Mutex);
    worker->GuiTask = &Task;
    worker->GuiTaskDone = false;
    worker->Changed.notify_all();
    worker->Changed.wait(lock, [worker] { return worker->GuiTaskDone; });
}

bool TSftpClient::BeginOperation()
{
    FKilled = kiNone;
    if (!TCustomFtpClient::BeginOperation())
        return false;
    FSftp->errnum = SSH_FX_OK; // a failure leaving it so came from below SFTP
    return true;
}

bool TSftpClient::CheckLost()
{
    if (!FSsh)
        return FLost;
    const int code = FSftp ? sftp_get_error(FSftp.get()) : SSH_FX_OK;
    // A failure without an SFTP status came from the SSH layer below it.
    const bool gone = FKilled != kiNone || !ssh_is_connected(FSsh.get()) || ssh_get_error_code(FSsh.get()) == SSH_FATAL
        || code == SSH_FX_OK || code == SSH_FX_NO_CONNECTION || code == SSH_FX_CONNECTION_LOST;
    if (gone)
        MarkLost();
    FConnectionLost = FLost;
    return FLost;
}

void TSftpClient::FreeSession()
{
    FSftp.reset();
    FSsh.reset();
}

void TSftpClient::ReportBlock(qint64 Pos)
{
    // Without a callback there is nothing to hand over to the caller's thread.
    if (!FProgress)
        return;
    if (ProgressDue(Pos))
        OnGui([this, Pos] { ReportProgress(Pos, FTransferSize); });
}

QString TSftpClient::SshError() const
{
    return CleanMessage(QString::fromUtf8(ssh_get_error(FSsh.get())));
}

QString TSftpClient::SftpError(const QString &What) const
{
    if (FKilled == kiCancel)
        return CleanMessage(What + u": cancelled"_s);
    if (FKilled == kiStall)
        return CleanMessage(What + u": no data from the server for "_s + QString::number(StallLimitSeconds())
                            + u" s, connection given up"_s);
    static const char *const Names[] = {"OK", "end of file", "no such file", "permission denied", "failure",
                                        "bad message", "no connection", "connection lost", "operation unsupported",
                                        "invalid handle", "no such path", "file already exists",
                                        "write protected", "no media"};
    const int code = FSftp ? sftp_get_error(FSftp.get()) : -1;
    if (FLost || code == SSH_FX_OK || code == SSH_FX_NO_CONNECTION || code == SSH_FX_CONNECTION_LOST
        || (FSsh && (!ssh_is_connected(FSsh.get()) || ssh_get_error_code(FSsh.get()) == SSH_FATAL))) {
        const QString ssh = FSsh ? QString::fromUtf8(ssh_get_error(FSsh.get())) : QString();
        return CleanMessage(What + u": connection to the server lost"_s + (ssh.isEmpty() ? QString() : u" ("_s + ssh + u')'));
    }
    QString text = code >= 0 && code < int(std::size(Names)) ? QString::fromLatin1(Names[code])
                                                             : u"error "_s + QString::number(code);
    const QString ssh = FSsh ? QString::fromUtf8(ssh_get_error(FSsh.get())) : QString();
    if (code == SSH_FX_FAILURE && !ssh.isEmpty())
        text += u" ("_s + ssh + u')';
    return CleanMessage(What + u": "_s + text);
}

bool TSftpClient::Connect(const QString &AServer, const QString &AUsername, const QString &APassword)
{
    return DoConnect(AServer, AUsername, APassword, auPassword, nullptr, 5);
}

bool TSftpClient::ConnectKeyFile(const QString &AServer, const QString &AUsername, const QString &APassword,
                                 const QString &AKeyFile)
{
    FProtocolName = u"SFTP"_s;
    FConnectMsg.clear();
    Log(u"Read key file"_s, ltAction);
    ssh_key imported = nullptr;
    const QByteArray pass = APassword.toUtf8();
    const int rc = ssh_pki_import_privkey_file(QFile::encodeName(AKeyFile).constData(),
                                               pass.isEmpty() ? nullptr : pass.constData(), nullptr, nullptr,
                                               &imported);
    const TSshKey key(imported);
    if (rc == SSH_EOF)
        throw ERemote(u"Cannot read key file \""_s + AKeyFile + u'"');
    if (rc != SSH_OK)
        throw ERemote(u"Cannot load key file \""_s + AKeyFile + u"\" (wrong passphrase or unknown format)"_s);
    return DoConnect(AServer, AUsername, QString(), auKey, key.get(), 20);
}

static QString KnownHostsPath(const QString &Configured)
{
    return Configured.isEmpty() ? UserConfigFolder() + u"known_hosts"_s : Configured;
}

bool TSftpClient::DoConnect(const QString &AServer, const QString &AUsername, const QString &Secret, TAuth Auth,
                            ssh_key_struct *Key, int TimeoutSeconds)
{
    FProtocolName = u"SFTP"_s;
    FConnectMsg.clear();
    FreeSession();
    FLost = false;
    FConnectionLost = false;
    QString host;
    int port = 22;
    SplitServer(AServer, 22, host, port);
    Log(u"Connect to SFTP server "_s + host + u':' + QString::number(port) + u" as user "_s + AUsername, ltAction);

    FSsh.reset(ssh_new());
    if (!FSsh) {
        FConnectMsg = u"Cannot start the SSH library"_s;
        return false;
    }
    const QByteArray hostBytes = host.toUtf8();
    const QByteArray user = AUsername.toUtf8();
    QString known = KnownHostsPath(FKnownHostsFile);
    QDir().mkpath(QFileInfo(known).absolutePath());
    const QByteArray knownBytes = QFile::encodeName(known);
    // The library creates the file world-readable; it says which servers this
    // user reaches, so it is made private first.
    const int knownFd = ::open(knownBytes.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (knownFd >= 0)
        ::close(knownFd);
    long timeout = TimeoutSeconds;
    int nodelay = 1;
    bool processConfig = false;
    unsigned int portValue = unsigned(port);
    // ~/.ssh/config and the system-wide known hosts must have no say.
    ssh_options_set(FSsh.get(), SSH_OPTIONS_PROCESS_CONFIG, &processConfig);
    ssh_options_set(FSsh.get(), SSH_OPTIONS_HOST, hostBytes.constData());
    ssh_options_set(FSsh.get(), SSH_OPTIONS_PORT, &portValue);
    ssh_options_set(FSsh.get(), SSH_OPTIONS_USER, user.constData());
    ssh_options_set(FSsh.get(), SSH_OPTIONS_TIMEOUT, &timeout);
    ssh_options_set(FSsh.get(), SSH_OPTIONS_NODELAY, &nodelay);
    ssh_options_set(FSsh.get(), SSH_OPTIONS_KNOWNHOSTS, knownBytes.constData());
    ssh_options_set(FSsh.get(), SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");

    auto fail = [this](const QString &Msg) {
        FailConnect(Msg);
        FreeSession();
        return false;
    };
    int connected = SSH_ERROR;
    RunBlocking([&] { connected = ssh_connect(FSsh.get()); });
    if (FKilled == kiCancel)
        return fail(u"Cancelled"_s);
    if (connected != SSH_OK)
        return fail(SshError());
    if (!CheckHostKey(host, port)) {
        Log(FConnectMsg, ltError);
        FreeSession();
        return false;
    }
    int auth = SSH_AUTH_ERROR;
    const QByteArray pw = Secret.toUtf8();
    RunBlocking([&] {
        auth = Auth == auPassword ? ssh_userauth_password(FSsh.get(), nullptr, pw.constData())
                                  : ssh_userauth_publickey(FSsh.get(), nullptr, Key);
    });
    if (FKilled == kiCancel)
        return fail(u"Cancelled"_s);
    if (auth != SSH_AUTH_SUCCESS)
        return fail(u"Authentication failed: "_s + SshError());

    bool started = false;
    RunBlocking([&] {
        FSftp.reset(sftp_new(FSsh.get()));
        started = FSftp && sftp_init(FSftp.get()) == SSH_OK;
    });
    if (FKilled == kiCancel)
        return fail(u"Cancelled"_s);
    if (!started) {
        const QString msg = u"Cannot start the SFTP subsystem: "_s + SshError();
        FreeSession();
        throw ERemote(msg);
    }
    return true;
}

bool TSftpClient::CheckHostKey(const QString &Host, int Port)
{
    QString fingerprint;
    ssh_key serverKey = nullptr;
    if (ssh_get_server_publickey(FSsh.get(), &serverKey) == SSH_OK) {
        const TSshKey key(serverKey);
        unsigned char *hashBytes = nullptr;
        size_t len = 0;
        if (ssh_get_publickey_hash(key.get(), SSH_PUBLICKEY_HASH_SHA256, &hashBytes, &len) == 0) {
            const TSshHash hash(hashBytes);
            const TSshText text(ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash.get(), len));
            fingerprint = QString::fromLatin1(text.get());
        }
    }
    const QString where = Host + u':' + QString::number(Port);
    switch (ssh_session_is_known_server(FSsh.get())) {
    case SSH_KNOWN_HOSTS_OK:
        return true;
    case SSH_KNOWN_HOSTS_UNKNOWN:
    case SSH_KNOWN_HOSTS_NOT_FOUND:
        if (ssh_session_update_known_hosts(FSsh.get()) != SSH_OK) {
            FConnectMsg = u"Cannot store the host key of "_s + where + u": "_s + SshError();
            return false;
        }
        Log(u"New host key of "_s + where + u" stored: "_s + fingerprint, ltInfo);
        return true;
    case SSH_KNOWN_HOSTS_CHANGED:
    case SSH_KNOWN_HOSTS_OTHER: {
        const QString file = KnownHostsPath(FKnownHostsFile);
        FConnectMsg = u"The host key of "_s + where + u" has changed (now "_s + fingerprint
            + u"). Connection refused: this may be an attack. If the server was really reinstalled, remove its line "
              u"from "_s + file + u" (ssh-keygen -R \"["_s + Host + u"]:"_s + QString::number(Port) + u"\" -f "_s
            + file + u')';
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
    if (!FSsh || !ssh_is_connected(FSsh.get())) {
        FreeSession();
        return;
    }
    Log(u"Disconnect from SFTP server"_s, ltAction);
    FreeSession();
}

bool TSftpClient::Connected() const
{
    return FSsh && FSftp && !FLost && ssh_is_connected(FSsh.get());
}

QString TSftpClient::ResolveRemoteRoot(const QString &Root)
{
    if (!BeginOperation())
        throw ERemote(NotConnectedText());
    if (Root.startsWith(u'/'))
        return IncludeTrailingSlash(Root);
    TSshText home;
    RunBlocking([&] { home.reset(sftp_canonicalize_path(FSftp.get(), ".")); });
    if (!home) {
        CheckLost();
        throw ERemote(SftpError(u"Cannot find the login folder"_s));
    }
    return RootBelow(QString::fromUtf8(home.get()), Root);
}

bool TSftpClient::DoUpload(QIODevice &Data, const QString &RemoteFilename, QString &Error)
{
    const QByteArray name = Bytes(RemoteFilename);
    if (!Data.isSequential())
        Data.seek(0);
    FTransferred = 0;
    bool failed = false; // a library call failed: its error is read afterwards
    QString what;
    RunBlocking([&] {
        TSftpFile file(sftp_open(FSftp.get(), name.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
        if (!file) {
            failed = true;
            what = u"Cannot create "_s + RemoteFilename;
            return;
        }
        std::vector<char> buffer(UploadBlock);
        while (true) {
            const qint64 n = Data.read(buffer.data(), UploadBlock);
            if (n < 0) {
                Error = u"Cannot read the data to upload: "_s + Data.errorString();
                break;
            }
            if (n == 0)
                break;
            // The cancel request is honoured before the next block is written.
            ReportBlock(FTransferred + n);
            if (FWannaCancel || FAborted || FStop) {
                FAborted = true;
                break;
            }
            if (sftp_write(file.get(), buffer.data(), size_t(n)) != n) {
                failed = true;
                what = u"Write to "_s + RemoteFilename;
                break;
            }
            FTransferred += n;
        }
        // Closed here, not by the holder: a failing close means the data did not arrive.
        if (sftp_close(file.release()) != SSH_NO_ERROR && !failed && Error.isEmpty() && !FAborted) {
            failed = true;
            what = u"Close "_s + RemoteFilename;
        }
    });
    if (failed) {
        CheckLost();
        Error = SftpError(what);
    }
    if (FKilled == kiCancel)
        FAborted = true;
    return Error.isEmpty();
}

bool TSftpClient::DoDownload(const QString &RemoteFilename, QIODevice &Dest, QString &Error)
{
    const QByteArray name = Bytes(RemoteFilename);
    // The size is asked only of a file that fills the first two reads: most
    // files of a tree are small and end with those, one round trip after the
    // open.
    FTransferred = 0;
    qint64 size = -1;
    bool failed = false; // a library call failed: its error is read afterwards
    QString what;
    RunBlocking([&] {
        const TSftpFile file(sftp_open(FSftp.get(), name.constData(), O_RDONLY, 0));
        if (!file) {
            failed = true;
            what = u"Cannot open "_s + RemoteFilename;
            return;
        }
        std::vector<char> buffer(DownloadBlock);
        std::deque<uint32_t> requests;
        bool eof = false;
        bool shortRead = false;
        int reads = 0;
        auto request = [&](size_t Upto) {
            while (!eof && !shortRead && requests.size() < Upto) {
                const int id = sftp_async_read_begin(file.get(), DownloadBlock);
                if (id < 0) {
                    failed = true;
                    what = u"Read "_s + RemoteFilename;
                    return;
                }
                requests.push_back(uint32_t(id));
            }
        };
        request(2);
        while (!failed && Error.isEmpty() && !requests.empty()) {
            const int n = sftp_async_read(file.get(), buffer.data(), DownloadBlock, requests.front());
            requests.pop_front();
            ++reads;
            if (n < 0) {
                failed = true;
                what = u"Read "_s + RemoteFilename;
                break;
            }
            if (n == 0) {
                eof = true; // the requests behind it answer EOF as well
                break;
            }
            // Requests are queued at fixed offsets, so a short answer before the
            // end would leave a hole. Servers answer in full for regular files;
            // refuse rather than write a corrupt file if one does not.
            if (shortRead) {
                Error = u"Download of "_s + RemoteFilename + u" failed: the server answered a read only in part"_s;
                break;
            }
            shortRead = n < DownloadBlock;
            if (!WriteAll(Dest, buffer.data(), n)) {
                Error = u"Cannot write the downloaded data: "_s + Dest.errorString();
                break;
            }
            FTransferred += n;
            if (reads == 2 && !shortRead && requests.empty()) {
                // Nothing is in flight now, so the answer cannot mix with reads.
                const TSftpAttributes a(sftp_fstat(file.get()));
                if (a) {
                    size = qint64(a->size);
                    FTransferSize = size;
                }
            }
            ReportBlock(FTransferred);
            // Cancel before the next block is requested.
            if (FWannaCancel || FStop)
                FAborted = true;
            if (FAborted)
                break;
            request(reads < 2 ? 0 : RequestsInFlight);
        }
        // Answers still on their way must be read before the handle is closed,
        // or they pile up in the library's queue for the rest of the session.
        // After an EOF answer the library returns at once without reading; a
        // seek clears that state. (Pointless once the session is gone.)
        if (!requests.empty() && ssh_is_connected(FSsh.get()) && FKilled == kiNone) {
            sftp_seek64(file.get(), 0);
            while (!requests.empty()) {
                sftp_async_read(file.get(), buffer.data(), DownloadBlock, requests.front());
                requests.pop_front();
            }
        }
    });
    if (failed) {
        CheckLost();
        Error = SftpError(what);
    }
    if (FKilled == kiCancel)
        FAborted = true;
    if (Error.isEmpty() && !FAborted && size > 0 && FTransferred < size)
        Error = u"Download of "_s + RemoteFilename + u" incomplete: "_s + QString::number(FTransferred) + u" of "_s
            + QString::number(size) + u" bytes"_s;
    FTransferSize = FTransferred;
    return Error.isEmpty();
}

qint64 TSftpClient::FileSize(const QString &RemoteFilename)
{
    if (!BeginOperation())
        return -1;
    const QByteArray name = Bytes(RemoteFilename);
    TSftpAttributes a;
    RunBlocking([&] { a.reset(sftp_stat(FSftp.get(), name.constData())); });
    if (!a) {
        CheckLost();
        throw ERemote(SftpError(u"Size of "_s + RemoteFilename));
    }
    return qint64(a->size);
}

TDateTime TSftpClient::FileDate(const QString &RemoteFilename)
{
    if (!BeginOperation() || RemoteFilename.contains(QChar(0)))
        return 0;
    const QByteArray name = RemoteFilename.toUtf8();
    TSftpAttributes a;
    RunBlocking([&] { a.reset(sftp_stat(FSftp.get(), name.constData())); });
    if (!a)
        CheckLost();
    return a ? MTime(a.get()) : 0;
}

bool TSftpClient::DoDeleteFile(const QString &RemoteFilename)
{
    const QByteArray name = Bytes(RemoteFilename);
    int rc = SSH_ERROR;
    RunBlocking([&] { rc = sftp_unlink(FSftp.get(), name.constData()); });
    if (rc == SSH_OK)
        return true;
    CheckLost();
    SetLastError(SftpError(u"Delete "_s + RemoteFilename));
    return false;
}

bool TSftpClient::DoRenameFile(const QString &FromName, const QString &ToName)
{
    const QByteArray from = Bytes(FromName);
    const QByteArray to = Bytes(ToName);
    // Plain SFTP rename refuses an existing target: then it is moved aside.
    TAsideResult result = arRefused;
    QString msg;
    RunBlocking([&] {
        if (sftp_rename(FSftp.get(), from.constData(), to.constData()) == SSH_OK) {
            result = arDone;
            return;
        }
        if (FKilled != kiNone || !ssh_is_connected(FSsh.get()))
            return;
        const TSftpAttributes target(sftp_lstat(FSftp.get(), to.constData()));
        if (!target)
            return;
        // One left by an interrupted rename would block the way aside.
        sftp_unlink(FSftp.get(), AsideName(to).constData());
        const TRenameSteps steps{[this](const QByteArray &A, const QByteArray &B) {
                                     return sftp_rename(FSftp.get(), A.constData(), B.constData()) == SSH_OK;
                                 },
                                 [this](const QByteArray &Name) { sftp_unlink(FSftp.get(), Name.constData()); },
                                 [&] { msg = SftpError(u"Rename "_s + FromName); }};
        result = RenameMovingAside(from, to, steps);
    });
    if (result == arDone)
        return true;
    // A refusal is read from the failed call's status; the rename that
    // brings the target back must not hide it.
    if (result != arRestored || FKilled != kiNone)
        msg = SftpError(u"Rename "_s + FromName);
    CheckLost();
    if (FLost)
        msg = SftpError(u"Rename "_s + FromName);
    SetLastError(msg);
    return false;
}

void TSftpClient::MkDir(const QString &RemoteDir)
{
    Log(u"Make remote folder "_s + RemoteDir, ltInfo);
    if (!BeginOperation())
        throw ERemote(FLost ? LostText(u"Cannot make folder "_s + RemoteDir) : NotConnectedText());
    const QByteArray name = Bytes(RemoteDir);
    int rc = SSH_ERROR;
    RunBlocking([&] { rc = sftp_mkdir(FSftp.get(), name.constData(), 0755); });
    if (rc != SSH_OK) {
        CheckLost();
        throw ERemote(SftpError(u"Make folder "_s + RemoteDir));
    }
}

void TSftpClient::DirList(const QString &RemoteDir, TDirList &TargetList)
{
    TargetList.Clear();
    Log(u"List remote folder "_s + RemoteDir, ltAction);
    const QString dir = IncludeTrailingSlash(RemoteDir);
    if (!BeginOperation())
        throw ERemote(FLost ? LostText(u"Cannot list "_s + dir) : NotConnectedText());
    const QByteArray path = Bytes(dir);
    // The library calls run where a frozen link cannot hold them forever; the
    // entries are added here afterwards, as that may log.
    std::vector<TSftpAttributes> entries;
    QString error;
    RunBlocking([&] {
        const TSftpDir handle(sftp_opendir(FSftp.get(), path.constData()));
        if (!handle) {
            error = SftpError(u"Cannot list "_s + dir);
            return;
        }
        while (sftp_attributes a = sftp_readdir(FSftp.get(), handle.get()))
            entries.emplace_back(a);
        if (!sftp_dir_eof(handle.get()))
            error = SftpError(u"Cannot list "_s + dir);
    });
    if (!error.isEmpty()) {
        if (CheckLost())
            error = SftpError(u"Cannot list "_s + dir);
        throw ERemote(error);
    }
    for (const TSftpAttributes &a : entries) {
        // A name with invalid UTF-8 still arrives, as replacement characters.
        const QString name = QString::fromUtf8(a->name ? a->name : "");
        AddListedEntry(TargetList, dir, name, qint64(a->size), MTime(a.get()), TypeOf(a->type));
    }
}

void SeedRandomGenerator(quintptr, quintptr) {}
