/*
 * Shared groundwork of the FTP clients: the public Upload, Download, DeleteFile and RenameFile
 * check the connection through BeginOperation, log the action and call the protocol's Do...
 * methods, turning a thrown ERemote into FLastError. Transfers go through RunTransfer, which sets
 * the progress state with InitTransfer and reports 0 first; EndTransfer then reports the final
 * size or a zero pair and clears that state again. The overloads for a local file, a string or a
 * list of lines wrap their data into a QIODevice, and the download to a local file goes through a
 * temporary file renamed over the target. AddListedEntry filters what listings may contain, and
 * small helpers resolve remote roots, split "host:port" and read the stall limit.
 */
#include "KtxFtpClient.h"

#include "KtxDateTime.h"
#include "KtxLogger.h"
#include "KtxStrings.h"

#include <QBuffer>
#include <QCollator>
#include <QFile>
#include <QRandomGenerator>
#include <QStringEncoder>

#include <cerrno>
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

// StrToFtpSecurity casts the index of a matching name to TFtpSecurity, so the order here is the
// enum's.
const char16_t *const FtpSecurityNames[FtpSecurityCount] = {u"FTP", u"SFTP", u"FTPS"};
const char16_t *const FtpSecurityCaptions[FtpSecurityCount] = {u"FTP", u"SFTP", u"FTPS"};
// Indexed by TDirEntry::FileType.
const char16_t *const FtpFileTypeNames[4] = {u"File", u"Folder", u"Symlink", u"Other"};

// ---------------------------------------------------------------- TDirEntry

QString TDirEntry::FullFilename() const
{
    // With no Path the bare name is returned, without a leading slash.
    if (Path.isEmpty())
        return Filename;
    return IncludeTrailingSlash(Path) + Filename;
}

QString TDirEntry::SizeText() const
{
    // The scope operator calls the free SizeText; unqualified, the name would find this member.
    return ::SizeText(Size, 1);
}

QString TDirEntry::TimestampText() const
{
    return FormatDateTimeEx(FormatSettings().ShortDateFormat + u" HH:NN:SS"_s, Timestamp);
}

QString TDirEntry::Dump() const
{
    return Path + Filename + u" : "_s + SizeText() + u" : "_s + TimestampText() + u" : "_s
        + QString::fromUtf16(FtpFileTypeNames[FileType]);
}

// ---------------------------------------------------------------- TDirList

void TDirList::Dump(QStringList &Strings) const
{
    // Widths are counted in code points in a first pass so every column lines up: names "a" and
    // "abc" give nameWidth 3, and "a" is padded to "a  ".
    int nameWidth = 0;
    int sizeWidth = 0;
    for (const TDirEntry *e : Nodes<TDirEntry>()) {
        nameWidth = qMax(nameWidth, CodePointCount(e->FullFilename()));
        sizeWidth = qMax(sizeWidth, CodePointCount(e->SizeText()));
    }
    QStringList lines;
    lines.reserve(Count());
    for (const TDirEntry *e : Nodes<TDirEntry>())
        lines << u"- "_s + PadRight(e->FullFilename(), nameWidth) + u"  "_s + PadLeft(e->SizeText(), sizeWidth)
                + u"  "_s + e->TimestampText() + u"  "_s + QString::fromUtf16(FtpFileTypeNames[e->FileType]);
    // Held back and appended at once, as a caller's view updates only once.
    Strings.append(lines);
}

void TDirList::Log(TLogger *Logger) const
{
    // Without a logger nothing is dumped at all.
    if (Logger == nullptr)
        return;
    QStringList lines;
    Dump(lines);
    for (const QString &line : lines)
        Logger->Log(line, ltInfo);
}

// ---------------------------------------------------------------- TCustomFtpClient

TCustomFtpClient::TCustomFtpClient(TLogger *ALogger) : FLogger(ALogger) {}

TCustomFtpClient::~TCustomFtpClient() = default;

void TCustomFtpClient::InitTransfer(const QString &Action, const TProgressProc2 &Progress, qint64 Size)
{
    // Also called by EndTransfer with empty values, so no callback of a finished transfer is
    // reached later.
    FProgress = Progress;
    FAction = Action;
    FTransferSize = Size;
    FWannaCancel = false;
    FAborted = false;
    FLastReported = 0;
    FLastReportTime = std::chrono::steady_clock::now();
}

bool TCustomFtpClient::ProgressDue(qint64 Pos)
{
    // Progress is due once 256 KiB have passed since the last report or 50 ms have gone by: last
    // reported at 0, Pos 100 KiB after 20 ms is not due, the same Pos after 60 ms is, and that Pos
    // and time become the new reference.
    constexpr qint64 ReportEveryBytes = 256 * 1024;
    constexpr auto ReportEveryTime = std::chrono::milliseconds(50);
    const auto now = std::chrono::steady_clock::now();
    if (Pos - FLastReported < ReportEveryBytes && now - FLastReportTime < ReportEveryTime)
        return false;
    FLastReported = Pos;
    FLastReportTime = now;
    return true;
}

bool TCustomFtpClient::BeginOperation()
{
    FLastError.clear();
    // FConnectionLost starts each operation from the lasting FLost, so an operation on a lost
    // connection already reports it.
    FConnectionLost = FLost;
    return Connected();
}

QString TCustomFtpClient::NotConnectedText() const
{
    return FLost ? u"Connection to the server lost"_s : u"Not connected"_s;
}

QString TCustomFtpClient::LostText(const QString &What)
{
    return What + u": connection to the server lost"_s;
}

void TCustomFtpClient::MarkLost()
{
    // Logged only once; FLost stays set, while FConnectionLost is reset by each BeginOperation.
    if (!FLost)
        Log(u"Connection to the "_s + FProtocolName + u" server lost"_s, ltError);
    FLost = true;
    FConnectionLost = true;
}

bool TCustomFtpClient::FailConnect(const QString &Message)
{
    FConnectMsg = CleanMessage(Message);
    Log(FConnectMsg, ltError);
    return false;
}

bool TCustomFtpClient::RunTransfer(const QString &Action, const TProgressProc2 &Progress, qint64 Size,
                                   const std::function<bool(QString &Error)> &Transfer)
{
    InitTransfer(Action, Progress, Size);
    Log(FAction, ltAction);
    ReportProgress(0, Size);
    QString error;
    bool ok = false;
    try {
        // Only ERemote is turned into an error text here; any other exception passes through
        // without EndTransfer.
        ok = Transfer(error);
    } catch (const ERemote &e) {
        error = e.Message();
    }
    // A cancelled transfer counts as failed even when Transfer itself succeeded.
    ok = ok && !FAborted;
    // FTransferSize is passed rather than Size, as a transfer may learn the size while running
    // (Download starts with 0).
    EndTransfer(ok, error, FTransferSize);
    return ok;
}

bool TCustomFtpClient::Upload(QIODevice &Data, const QString &RemoteFilename, const TProgressProc2 &Progress)
{
    if (!BeginOperation())
        return false;
    // For a sequential device only what is already buffered at the start counts as the size.
    const qint64 size = Data.isSequential() ? Data.bytesAvailable() : Data.size();
    return RunTransfer(u"Upload "_s + RemoteFilename, Progress, size,
                       [&](QString &Error) { return DoUpload(Data, RemoteFilename, Error); });
}

bool TCustomFtpClient::Download(const QString &RemoteFilename, QIODevice &Dest, const TProgressProc2 &Progress)
{
    if (!BeginOperation())
        return false;
    // The size is not asked first: the clients learn it with the transfer,
    // one round trip less per file.
    return RunTransfer(u"Download "_s + RemoteFilename, Progress, 0,
                       [&](QString &Error) { return DoDownload(RemoteFilename, Dest, Error); });
}

bool TCustomFtpClient::DeleteFile(const QString &RemoteFilename)
{
    if (!BeginOperation()) {
        FLastError = NotConnectedText();
        return false;
    }
    Log(u"Delete remote file "_s + RemoteFilename, ltAction);
    try {
        return DoDeleteFile(RemoteFilename);
    } catch (const ERemote &e) {
        SetLastError(e.Message());
    }
    return false;
}

bool TCustomFtpClient::RenameFile(const QString &FromName, const QString &ToName)
{
    if (!BeginOperation()) {
        FLastError = NotConnectedText();
        return false;
    }
    Log(u"Rename remote file "_s + FromName + u" to "_s + ToName, ltAction);
    try {
        return DoRenameFile(FromName, ToName);
    } catch (const ERemote &e) {
        SetLastError(e.Message());
    }
    return false;
}

TCustomFtpClient::TAsideResult TCustomFtpClient::RenameMovingAside(const QByteArray &From, const QByteArray &To,
                                                                   const TRenameSteps &Steps)
{
    // The existing target is moved aside first; if that is refused, nothing has changed.
    const QByteArray aside = AsideName(To);
    if (!Steps.Rename(To, aside))
        return arRefused;
    // When From cannot be renamed, Refused is told first and the aside copy is put back under To,
    // so the target is left as before.
    if (!Steps.Rename(From, To)) {
        if (Steps.Refused)
            Steps.Refused();
        Steps.Rename(aside, To);
        return arRestored;
    }
    // Only after the rename succeeded is the old target deleted.
    Steps.Delete(aside);
    return arDone;
}

void TCustomFtpClient::Log(const QString &Text, TLogType LogType) const
{
    if (FLogger)
        FLogger->Log(Text, LogType);
}

void TCustomFtpClient::ReportProgress(qint64 Pos, qint64 Size)
{
    if (!FProgress)
        return;
    // The callback takes int, so beyond INT_MAX both values are scaled to KiB, keeping their
    // ratio: 3221225472 bytes become 3145728. qMin still clamps what is too large even then.
    if (Pos > INT_MAX || Size > INT_MAX) {
        Pos /= 1024;
        Size /= 1024;
    }
    FProgress(FAction, static_cast<int>(qMin<qint64>(Pos, INT_MAX)), static_cast<int>(qMin<qint64>(Size, INT_MAX)),
              FWannaCancel);
    // The callback asks for cancelling through the FWannaCancel reference.
    if (FWannaCancel)
        FAborted = true;
}

void TCustomFtpClient::SetLastError(const QString &Message)
{
    FLastError = CleanMessage(Message);
    Log(FLastError, ltError);
}

void TCustomFtpClient::EndTransfer(bool Ok, const QString &Error, qint64 FinalSize)
{
    // A cancelled transfer sets no error message.
    if (!Ok && !FAborted)
        SetLastError(Error);
    if (FProgress) {
        bool Ignored = false;
        if (Ok)
            ReportProgress(FinalSize, FinalSize);
        else
            FProgress(FAction, 0, 0, Ignored);
    }
    InitTransfer(QString(), TProgressProc2(), 0);
}

bool TCustomFtpClient::WriteAll(QIODevice &Dest, const char *Data, qint64 Size)
{
    // write may take only part of the data, so it loops; 0 or -1 counts as failure.
    while (Size > 0) {
        const qint64 n = Dest.write(Data, Size);
        if (n <= 0)
            return false;
        Data += n;
        Size -= n;
    }
    return true;
}

void TCustomFtpClient::AddListedEntry(TDirList &List, const QString &Path, const QString &Name, qint64 Size,
                                      TDateTime Timestamp, TFtpFileType FileType)
{
    // "." and ".." are left out without a warning.
    if (Name == u"."_s || Name == u".."_s)
        return;
    // A line break in a name would split log lines, reports and the FTP
    // commands that carry it.
    if (Name.isEmpty() || Name.contains(u'/') || Name.contains(QChar(0)) || Name.contains(u'\r')
        || Name.contains(u'\n')) {
        QString shown = Name;
        // NUL, CR and LF are shown escaped, so the warning itself stays on one line.
        shown.replace(QChar(0), u"\\0"_s).replace(u'\r', u"\\r"_s).replace(u'\n', u"\\n"_s);
        Log(u"Unsafe name left out of the listing of "_s + Path + u": \""_s + shown + u'"', ltWarning);
        return;
    }
    // No file is that large, and a sum of such sizes could overflow. The entry
    // stays, marked: left out, a local file of its name would be uploaded over it.
    constexpr qint64 MaxListedSize = qint64(1) << 53;
    const bool Unreadable = Size < 0 || Size > MaxListedSize;
    if (Unreadable)
        Log(u"Entry with an unreadable size in the listing of "_s + Path + u": \""_s + Name + u"\" ("_s
                + QString::number(Size) + u" bytes)"_s,
            ltWarning);
    auto *e = new TDirEntry;
    e->Path = Path;
    e->Filename = Name;
    // A negative or too large size becomes 0 with Unreadable set, e.g. -1 from a broken listing
    // line.
    e->Size = Unreadable ? 0 : Size;
    e->Unreadable = Unreadable;
    e->Timestamp = Timestamp;
    e->FileType = FileType;
    List.Add(e);
}

QString TCustomFtpClient::ResolveRemoteRoot(const QString &Root)
{
    // Without a way to ask the server for its login folder only an absolute
    // root can be resolved.
    if (!Root.startsWith(u'/'))
        throw ERemote(u"The remote root must be an absolute path: \""_s + Root + u'"');
    return IncludeTrailingSlash(Root);
}

QString TCustomFtpClient::RootBelow(const QString &LoginFolder, const QString &Root)
{
    if (Root.startsWith(u'/'))
        return IncludeTrailingSlash(Root);
    QString rest = Root;
    // Each leading "./" is stripped and "." alone means the login folder itself: "././www" becomes
    // "www" below the login folder.
    while (rest.startsWith(u"./"_s))
        rest.remove(0, 2);
    if (rest == u"."_s)
        rest.clear();
    const QString base = IncludeTrailingSlash(LoginFolder);
    return rest.isEmpty() ? base : IncludeTrailingSlash(base + rest);
}

int TCustomFtpClient::StallLimitSeconds()
{
    // Read once per process; a later change of the environment is not seen.
    static const int Seconds = [] {
        bool ok = false;
        const int value = qEnvironmentVariableIntValue("VELDRUN_STALL_SECONDS", &ok);
        // A missing, non-numeric, zero or negative value gives 60 seconds.
        return ok && value > 0 ? value : 60;
    }();
    return Seconds;
}

void TCustomFtpClient::SplitServer(const QString &AServer, int DefaultPort, QString &Host, int &Port)
{
    // The first colon separates the port: "host:2121" gives 2121, while "host:abc" or "host:70000"
    // keep DefaultPort. Spaces around the port are trimmed, those around the host are not.
    const qsizetype colon = AServer.indexOf(u':');
    Host = colon < 0 ? AServer : AServer.left(colon);
    Port = DefaultPort;
    if (colon >= 0) {
        bool ok = false;
        const int p = AServer.mid(colon + 1).trimmed().toInt(&ok);
        if (ok && p > 0 && p < 65536)
            Port = p;
    }
}

bool TCustomFtpClient::Upload(const QString &LocalFilename, const QString &RemoteFilename,
                              const TProgressProc2 &Progress)
{
    QFile f(LocalFilename);
    if (!f.open(QIODevice::ReadOnly))
        throw ERemote(u"Cannot open file \""_s + LocalFilename + u"\": "_s + f.errorString());
    return Upload(static_cast<QIODevice &>(f), RemoteFilename, Progress);
}

namespace {

QByteArray Encode(const QString &Text, const TTextEncoding &Enc, bool WithBom)
{
    // WriteBom only adds a byte order mark where the encoding has one.
    QStringEncoder encoder(Enc.Encoding, WithBom ? QStringConverter::Flag::WriteBom
                                                 : QStringConverter::Flag::Default);
    return encoder.encode(Text);
}

} // namespace

bool TCustomFtpClient::Upload(const QString &Source, const QString &RemoteFilename, const TProgressProc2 &Progress,
                              const TTextEncoding &Enc)
{
    FLastError.clear();
    // A single text is always written with a byte order mark; the list overload follows
    // Enc.ByteOrderMark.
    QByteArray data = Encode(Source, Enc, true);
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    return Upload(static_cast<QIODevice &>(buffer), RemoteFilename, Progress);
}

bool TCustomFtpClient::Upload(const QStringList &Source, const QString &RemoteFilename,
                              const TProgressProc2 &Progress, const TTextEncoding &Enc)
{
    FLastError.clear();
    QString text;
    for (const QString &line : Source)
        text += line + u"\r\n"_s;
    QByteArray data = Encode(text, Enc, Enc.ByteOrderMark);
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    return Upload(static_cast<QIODevice &>(buffer), RemoteFilename, Progress);
}

bool TCustomFtpClient::Download(const QString &RemoteFilename, const QString &LocalFilename,
                                const TProgressProc2 &Progress)
{
    // Into a new file beside the target, renamed over it only after success:
    // a failed or cancelled download leaves the previous file untouched. No
    // fsync (as curl and sftp): it would halve the speed, and a rename that
    // replaces a file is ordered after its data on the usual file systems.
    const QByteArray target = QFile::encodeName(LocalFilename);
    // The random hex suffix and O_EXCL ensure no existing file is opened as the temporary one.
    const QByteArray temp = target + ".veldrun-part-" + QByteArray::number(QRandomGenerator::global()->generate(), 16);
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        throw ERemote(u"Cannot create file \""_s + LocalFilename + u"\": "_s + QString::fromLocal8Bit(strerror(errno)));
    struct stat old {};
    // A replaced file keeps its permission bits; a new one gets 0666 as limited by the umask.
    if (::stat(target.constData(), &old) == 0)
        ::fchmod(fd, old.st_mode & 07777);
    QFile f;
    // Unbuffered, so a write that fails (a full disk) keeps the system's reason.
    f.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle);
    bool ok = Download(RemoteFilename, static_cast<QIODevice &>(f), Progress);
    f.close();
    // A download that succeeded may still have had a failed write, recorded on f and seen only
    // here.
    if (ok && f.error() != QFileDevice::NoError) {
        SetLastError(u"Cannot write file \""_s + LocalFilename + u"\": "_s + f.errorString());
        ok = false;
    }
    if (ok && ::rename(temp.constData(), target.constData()) != 0) {
        SetLastError(u"Cannot replace file \""_s + LocalFilename + u"\": "_s + QString::fromLocal8Bit(strerror(errno)));
        ok = false;
    }
    // On every failure the temporary file is removed, and the old target stays as it was.
    if (!ok)
        ::unlink(temp.constData());
    return ok;
}

// ---------------------------------------------------------------- unit functions

TFtpSecurity StrToFtpSecurity(const QString &Text, TFtpSecurity Default)
{
    // Compared after trimming and without regard to case, so " ftps " finds FTPS; an unknown name
    // gives Default.
    const QString t = Text.trimmed();
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    for (int i = 0; i < FtpSecurityCount; ++i)
        if (collator.compare(t, QString::fromUtf16(FtpSecurityNames[i])) == 0)
            return static_cast<TFtpSecurity>(i);
    return Default;
}

void FillFtpSecurityList(QStringList &Strings, QList<int> *Objects)
{
    // Both lists are cleared first; each caption is paired with its enum index, in enum order.
    Strings.clear();
    if (Objects)
        Objects->clear();
    for (int i = 0; i < FtpSecurityCount; ++i) {
        Strings << QString::fromUtf16(FtpSecurityCaptions[i]);
        if (Objects)
            *Objects << i;
    }
}
