#include "SftpClient.h"

#include "KtxLogger.h"
#include "KtxStrings.h"
#include "ListParser.h"
#include "SftpPipeline.h"

#include <QIODevice>

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <fcntl.h>
#include <sys/socket.h>

#include <algorithm>

#include <deque>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Requests in flight each way: enough to fill a link with a round trip of
// tens of milliseconds. OpenSSH's sftp keeps 64 of 32 KiB; the server drops
// the session for packets of 256 KiB and more.
constexpr uint32_t WriteBlock = 64 * 1024;
constexpr int WritesInFlight = 64;
constexpr uint32_t ReadBlock = 64 * 1024;
constexpr size_t ReadsInFlight = 64;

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

} // namespace

TSftpClient::TSftpClient(TLogger *ALogger) : TCustomFtpClient(ALogger)
{
    FProtocolName = u"SFTP"_s;
}

TSftpClient::~TSftpClient()
{
    FreeSession();
}

void TSftpClient::ReportBlock(qint64 Pos)
{
    // Without a callback there is nothing to hand over to the caller's thread.
    if (!FProgress)
        return;
    if (ProgressDue(Pos))
        OnOwnerThread([this, Pos] { ReportProgress(Pos, FTransferSize); });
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

void TSftpClient::CutSession()
{
    // The channel may stand mid-packet: no later call may read from it.
    const int fd = FSocket;
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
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
        TSftpPipeline pipe(file.get());
        std::vector<char> buffer(WriteBlock);
        std::deque<std::pair<uint32_t, uint32_t>> sizes; // id and length of each write in flight
        uint64_t offset = 0;
        bool more = true;
        bool broken = false; // the channel is no longer in step
        while (!failed && Error.isEmpty()) {
            if (more && pipe.Outstanding() < WritesInFlight) {
                const qint64 n = Data.read(buffer.data(), WriteBlock);
                if (n < 0) {
                    Error = u"Cannot read the data to upload: "_s + Data.errorString();
                    break;
                }
                more = n > 0;
                if (!more)
                    continue;
                // The cancel request is honoured before the next block is sent.
                if (FWannaCancel || FAborted || FStop) {
                    FAborted = true;
                    break;
                }
                uint32_t id = 0;
                if (!pipe.SendWrite(offset, buffer.data(), uint32_t(n), id)) {
                    failed = broken = true;
                    break;
                }
                sizes.emplace_back(id, uint32_t(n));
                offset += uint64_t(n);
                continue;
            }
            if (pipe.Outstanding() == 0)
                break;
            TSftpPipeline::TReply reply;
            if (!pipe.Receive(reply)) {
                failed = broken = true;
                break;
            }
            const auto it = std::find_if(sizes.begin(), sizes.end(), [&](const auto &S) { return S.first == reply.Id; });
            if (it == sizes.end()) {
                failed = broken = true;
                break;
            }
            if (reply.Status != SSH_FX_OK) {
                FSftp->errnum = int(reply.Status);
                FServerMessage = QString::fromUtf8(reply.Message);
                failed = true;
                break;
            }
            FTransferred += it->second;
            sizes.erase(it);
            ReportBlock(FTransferred);
        }
        if (failed && !broken)
            what = u"Write to "_s + RemoteFilename;
        else if (failed)
            what = u"Upload of "_s + RemoteFilename;
        // Answers still on their way are read, so the session stays usable.
        FDraining = true;
        while (!broken && pipe.Outstanding() > 0 && FKilled == kiNone) {
            TSftpPipeline::TReply reply;
            broken = !pipe.Receive(reply);
        }
        if (broken || FKilled != kiNone || pipe.Outstanding() > 0) {
            CutSession();
            return;
        }
        // Closed here, not by the holder: a failing close means the data did
        // not arrive. The close's own status must not hide a refused write.
        const int refused = FSftp->errnum;
        if (sftp_close(file.release()) != SSH_NO_ERROR && !failed && Error.isEmpty() && !FAborted) {
            failed = true;
            what = u"Close "_s + RemoteFilename;
        } else if (failed) {
            FSftp->errnum = refused;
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
        TSftpFile file(sftp_open(FSftp.get(), name.constData(), O_RDONLY, 0));
        if (!file) {
            failed = true;
            what = u"Cannot open "_s + RemoteFilename;
            return;
        }
        TSftpPipeline pipe(file.get());
        std::deque<uint32_t> requests; // in the order of their offsets
        // Answers that overtook the one in front: a server may answer out of order.
        std::vector<std::pair<uint32_t, QByteArray>> early;
        std::vector<std::pair<uint32_t, uint32_t>> earlyStatus;
        uint64_t next = 0;
        bool eof = false;
        bool shortRead = false;
        bool broken = false; // the channel is no longer in step
        int reads = 0;
        auto request = [&](size_t Upto) {
            while (!eof && !shortRead && requests.size() < Upto) {
                uint32_t id = 0;
                if (!pipe.SendRead(next, ReadBlock, id)) {
                    failed = broken = true;
                    return;
                }
                requests.push_back(id);
                next += ReadBlock;
            }
        };
        request(2);
        while (!failed && Error.isEmpty() && !requests.empty()) {
            const uint32_t id = requests.front();
            TSftpPipeline::TReply reply;
            QByteArray stash;
            const auto stashed = std::find_if(early.begin(), early.end(), [&](const auto &E) { return E.first == id; });
            const auto stashedStatus
                = std::find_if(earlyStatus.begin(), earlyStatus.end(), [&](const auto &E) { return E.first == id; });
            if (stashed != early.end()) {
                stash = std::move(stashed->second);
                early.erase(stashed);
                reply.Id = id;
                reply.Data = stash.constData();
                reply.Size = uint32_t(stash.size());
            } else if (stashedStatus != earlyStatus.end()) {
                reply.Id = id;
                reply.Status = stashedStatus->second;
                earlyStatus.erase(stashedStatus);
            } else {
                while (!broken) {
                    broken = !pipe.Receive(reply);
                    if (broken || reply.Id == id)
                        break;
                    if (reply.Status != SSH_FX_OK)
                        earlyStatus.emplace_back(reply.Id, reply.Status);
                    else
                        early.emplace_back(reply.Id, QByteArray(reply.Data, qsizetype(reply.Size)));
                }
                if (broken) {
                    failed = true;
                    break;
                }
            }
            requests.pop_front();
            ++reads;
            if (reply.Status == SSH_FX_EOF || (reply.Status == SSH_FX_OK && reply.Size == 0)) {
                eof = true; // the requests behind it answer EOF as well
                break;
            }
            if (reply.Status != SSH_FX_OK) {
                FSftp->errnum = int(reply.Status);
                FServerMessage = QString::fromUtf8(reply.Message);
                failed = true;
                break;
            }
            if (reply.Size > ReadBlock) {
                failed = broken = true;
                break;
            }
            // Requests are queued at fixed offsets, so a short answer before the
            // end would leave a hole. Servers answer in full for regular files;
            // refuse rather than write a corrupt file if one does not.
            if (shortRead) {
                Error = u"Download of "_s + RemoteFilename + u" failed: the server answered a read only in part"_s;
                break;
            }
            shortRead = reply.Size < ReadBlock;
            if (!WriteAll(Dest, reply.Data, reply.Size)) {
                Error = u"Cannot write the downloaded data: "_s + Dest.errorString();
                break;
            }
            FTransferred += reply.Size;
            if (reads == 2 && !shortRead && requests.empty()) {
                // Nothing is in flight now, so the library may use the session.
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
            request(reads < 2 ? 0 : ReadsInFlight);
        }
        if (failed && !broken)
            what = u"Read "_s + RemoteFilename;
        else if (failed)
            what = u"Download of "_s + RemoteFilename;
        // Answers still on their way are read, so the session stays usable.
        FDraining = true;
        while (!broken && pipe.Outstanding() > 0 && FKilled == kiNone) {
            TSftpPipeline::TReply reply;
            broken = !pipe.Receive(reply);
        }
        if (broken || FKilled != kiNone || pipe.Outstanding() > 0)
            CutSession();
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
        // Only a file is moved aside: a folder of that name stays where it is.
        if (!target || target->type == SSH_FILEXFER_TYPE_DIRECTORY)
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

bool TSftpClient::RemoveEmptyDir(const QString &RemoteDir)
{
    if (!BeginOperation())
        return false;
    Log(u"Remove remote folder "_s + RemoteDir, ltInfo);
    QString dir = RemoteDir;
    while (dir.size() > 1 && dir.endsWith(u'/'))
        dir.chop(1);
    const QByteArray name = Bytes(dir);
    int rc = SSH_ERROR;
    RunBlocking([&] { rc = sftp_rmdir(FSftp.get(), name.constData()); });
    if (rc != SSH_OK)
        CheckLost();
    return rc == SSH_OK;
}
