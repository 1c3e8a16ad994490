#pragma once

// The one interface through which the engine reaches a server. TFtpClient
// (FTP over libcurl) and TSftpClient (SFTP over libssh) implement it; callers
// make a client with MakeFtpClient and never look at the concrete class.
//
// Contract shared by both clients (one thread at a time, the one that owns
// the client: see docs/threads.md; every call blocks):
// - Connect/ConnectKeyFile never raise for an unreachable server or a refused
//   login: they answer false and leave one cleaned line in ConnectMsg.
// - Upload, Download, DeleteFile and RenameFile answer false and leave the
//   reason in LastError (also logged as ltError); they raise nothing for
//   failures of the transfer itself.
// - DirList, MkDir and FileSize raise ERemote (FileDate too for FTP); callers
//   catch it.
// - Transfer protocol: LastError cleared; not connected -> false at once
//   (no callback). Otherwise the callback is called first with (Action, 0,
//   Size), then with the bytes moved so far, and last with (Size, Size) after
//   success or (0, 0) after failure or cancel. Setting WannaCancel in the
//   callback stops the transfer before the next block.
// - Progress positions are 32-bit: for a transfer above 2 GiB both position
//   and maximum are given in KiB, so their ratio stays right.
// - Listed names are outside input. DirList leaves out "." and "..", and
//   every entry whose name is empty or holds "/", NUL, CR or LF, or whose
//   size is negative or above 2^53 (with an ltWarning line naming it), so no
//   later step can build a path outside the roots or overflow a sum of sizes.

#include "KtxLinkList.h"
#include "KtxTypes.h"

#include <QString>
#include <QStringConverter>
#include <QStringList>
#include <QTimeZone>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

class QIODevice;
class TLogger;
enum TLogType : int;
struct TCertificateInfo;

// Asked when a server's TLS certificate is neither verified by a CA nor
// pinned: true accepts (and pins) it. Without a question it is refused.
using TCertificateQuestion = std::function<bool(const TCertificateInfo &Certificate)>;

// An SSH server's host key that neither Veldrun's known_hosts nor the user's
// OpenSSH ~/.ssh/known_hosts holds.
struct THostKeyInfo {
    QString Host;
    int Port = 0;
    QString KeyType;      // "ssh-ed25519", as OpenSSH names it
    QString Fingerprint;  // "SHA256:..." as OpenSSH prints it
};
// Asked about such a key: true trusts it (it is then stored). Without a
// question it is refused.
using THostKeyQuestion = std::function<bool(const THostKeyInfo &HostKey)>;

// Why the last Connect failed, so a caller can decide what to try next
// without reading the message.
enum TConnectFailure : std::uint8_t {
    cfNone,
    cfUnreachable, // no answer in the protocol: no server, another protocol, timeout
    cfNoTls,       // an FTP server that refused AUTH TLS; nothing but that request was sent
    cfIdentity,    // certificate or host key not trusted, or changed
    cfRefused,     // the server speaks the protocol (FTPS: TLS had begun) but the login or a step after it failed
};

// Raised by the operations that may raise (DirList, MkDir, FileSize, ...).
class ERemote : public Exception {
public:
    using Exception::Exception;
};

// fsFTPS: explicit FTP over TLS (AUTH TLS), control and data encrypted.
enum TFtpSecurity : std::uint8_t { fsFTP, fsSFTP, fsFTPS };
inline constexpr int FtpSecurityCount = 3;
// Settings values and list captions, indexed by TFtpSecurity.
extern const char16_t *const FtpSecurityNames[FtpSecurityCount];
extern const char16_t *const FtpSecurityCaptions[FtpSecurityCount];

enum TFtpFileType : std::uint8_t { ftFile, ftFolder, ftSymlink, ftOther };
extern const char16_t *const FtpFileTypeNames[4];

// Progress of a transfer: bytes moved so far and the expected total (see the
// 2 GiB rule above). Set WannaCancel to stop the transfer.
using TProgressProc2 = std::function<void(const QString &Action, int CurrentPos, int MaxPos, bool &WannaCancel)>;

// How the text overloads of Upload encode. Defaults: UTF-8 with its
// byte-order mark (EF BB BF).
struct TTextEncoding {
    QStringConverter::Encoding Encoding = QStringConverter::Utf8;
    bool ByteOrderMark = true;
};

class TDirEntry : public TListNode {
public:
    QString Path;      // the listed folder, ending with "/"
    QString Filename;  // the name as the server gives it
    qint64 Size = 0;
    TDateTime Timestamp = 0; // fraction 0 when the server gave no time of day
    TFtpFileType FileType = ftFile;
    // Listed, but with a size no file has: the entry is there, its data are
    // not, so nothing may act on it (Size is 0).
    bool Unreadable = false;

    // Path (with "/" appended when missing; empty stays empty) + Filename.
    QString FullFilename() const;
    // "<path><name> : <size text> : <date HH:NN:SS> : <type>"
    QString Dump() const;
    // The parts of Dump, for TDirList's columns.
    QString SizeText() const;
    QString TimestampText() const;
};

class TDirList : public TLinkList {
public:
    // One aligned line per entry: "- name  size  timestamp  type".
    void Dump(QStringList &Strings) const;
    // The lines of Dump, each as one ltInfo line.
    void Log(TLogger *Logger) const;
};

class TCustomFtpClient {
public:
    explicit TCustomFtpClient(TLogger *ALogger);
    virtual ~TCustomFtpClient();
    TCustomFtpClient(const TCustomFtpClient &) = delete;
    TCustomFtpClient &operator=(const TCustomFtpClient &) = delete;

    // AServer: host, optionally ":" and a port.
    virtual bool Connect(const QString &AServer, const QString &AUsername, const QString &APassword) = 0;
    // APassword is the key file's passphrase.
    virtual bool ConnectKeyFile(const QString &AServer, const QString &AUsername, const QString &APassword,
                                const QString &AKeyFile) = 0;
    virtual void Disconnect() = 0;
    virtual bool Connected() const = 0;
    // Sends all of Data from its first byte, replacing an existing file.
    bool Upload(QIODevice &Data, const QString &RemoteFilename, const TProgressProc2 &Progress);
    // Writes the remote content into Dest at its current position.
    bool Download(const QString &RemoteFilename, QIODevice &Dest, const TProgressProc2 &Progress);
    // -1 when not connected.
    virtual qint64 FileSize(const QString &RemoteFilename) = 0;
    // 0 when not connected.
    virtual TDateTime FileDate(const QString &RemoteFilename) = 0;
    bool DeleteFile(const QString &RemoteFilename);
    // Clears TargetList and fills it with TDirEntry nodes in server order.
    virtual void DirList(const QString &RemoteDir, TDirList &TargetList) = 0;
    virtual void MkDir(const QString &RemoteDir) = 0;
    // Removes an empty folder; false when the server refuses (a folder that
    // is not empty is never removed). Clients that cannot say so refuse.
    virtual bool RemoveEmptyDir(const QString & /*RemoteDir*/) { return false; }
    // Renames, replacing an existing ToName; false with LastError when refused.
    bool RenameFile(const QString &FromName, const QString &ToName);
    // The absolute folder, ending with "/", that a profile's remote root names
    // on the connected server: empty means the login folder, a relative root
    // lies below it, an absolute one stays as it is. Raises ERemote when not
    // connected or when the login folder cannot be found out.
    virtual QString ResolveRemoteRoot(const QString &Root);

    // Uploads a local file; an error opening it raises ERemote.
    bool Upload(const QString &LocalFilename, const QString &RemoteFilename, const TProgressProc2 &Progress);
    // Uploads the text Source, always beginning with the encoding's byte-order
    // mark. (Enc is required, so this cannot be mistaken for the file upload.)
    bool Upload(const QString &Source, const QString &RemoteFilename, const TProgressProc2 &Progress,
                const TTextEncoding &Enc);
    // Uploads the lines, each ended by CR LF; a byte-order mark when Enc asks.
    bool Upload(const QStringList &Source, const QString &RemoteFilename, const TProgressProc2 &Progress,
                const TTextEncoding &Enc = TTextEncoding());
    // Downloads into a temporary file beside LocalFilename and puts it in place
    // only after success, so a failed or cancelled download keeps the old file.
    bool Download(const QString &RemoteFilename, const QString &LocalFilename, const TProgressProc2 &Progress);

    const QString &ProtocolName() const { return FProtocolName; }
    // True when FileDate reads the very attribute a listing shows, so the two
    // cannot differ (SFTP); false when it asks the server separately (MDTM).
    virtual bool FileDateIsListedTime() const { return false; }
    const QString &ConnectMsg() const { return FConnectMsg; }
    const QString &LastError() const { return FLastError; }
    // True when the last failed operation failed because the connection is gone
    // (dropped, timed out, stalled), not because the server refused it. A caller
    // must not read such a failure as "the server cannot do this".
    bool ConnectionLost() const { return FConnectionLost; }
    bool WannaCancel() const { return FWannaCancel; }
    void SetWannaCancel(bool Value) { FWannaCancel = Value; }
    TLogger *Logger() const { return FLogger; }
    // Asked during every blocking wait (connect, listing, transfer, reply) at
    // least once a second; answering true ends the operation as cancelled, so a
    // cancel request is honoured even when no data flows.
    void SetCancelCheck(std::function<bool()> Check) { FCancelCheck = std::move(Check); }
    const std::function<bool()> &CancelCheck() const { return FCancelCheck; }
    void SetCertificateQuestion(TCertificateQuestion Question) { FCertificateQuestion = std::move(Question); }
    const TCertificateQuestion &CertificateQuestion() const { return FCertificateQuestion; }
    void SetHostKeyQuestion(THostKeyQuestion Question) { FHostKeyQuestion = std::move(Question); }
    const THostKeyQuestion &HostKeyQuestion() const { return FHostKeyQuestion; }
    TConnectFailure ConnectFailure() const { return FConnectFailure; }
    // The zone in which a LIST server lists its times; invalid (the default)
    // means UTC. Times that are UTC by definition (MLSD, MDTM, SFTP) ignore it.
    void SetServerTimeZone(const QTimeZone &Zone) { FServerTimeZone = Zone; }
    const QTimeZone &ServerTimeZone() const { return FServerTimeZone; }
    // A legacy single-byte charset names travel in (e.g. "windows-1252");
    // empty (the default): UTF-8, whatever the server announces.
    void SetServerCharset(const QString &Name) { FServerCharset = Name.trimmed(); }

    // Seconds without any data after which a transfer or a wait for a reply
    // ends with ConnectionLost: 60, or VELDRUN_STALL_SECONDS when set (tests).
    static int StallLimitSeconds();

protected:
    // Name of the file a rename moves an existing target to until it is done.
    static constexpr char RenameAsideSuffix[] = ".veldrun-old";
    // How often a blocking wait asks the cancel check.
    static constexpr std::chrono::milliseconds CancelCheckEvery{250};

    // The steps of an operation once it can go to the server; the public
    // operation has cleared LastError and logged what it does. Each answers
    // false after SetLastError (delete, rename) or with the reason in Error
    // (transfers), or raises ERemote.
    virtual bool DoUpload(QIODevice &Data, const QString &RemoteFilename, QString &Error) = 0;
    virtual bool DoDownload(const QString &RemoteFilename, QIODevice &Dest, QString &Error) = 0;
    virtual bool DoDeleteFile(const QString &RemoteFilename) = 0;
    virtual bool DoRenameFile(const QString &FromName, const QString &ToName) = 0;

    // Opens an operation: clears LastError, carries a lost connection over
    // into ConnectionLost, and answers whether there is a connection to use.
    virtual bool BeginOperation();
    // Why an operation could not start: "Not connected", or that the
    // connection was lost.
    QString NotConnectedText() const;
    // What + ": connection to the server lost".
    static QString LostText(const QString &What);
    // Notes that the connection is gone (logged once): every operation fails
    // at once with ConnectionLost until the next Connect.
    void MarkLost();
    // Ends a failed Connect: Message (cleaned) in ConnectMsg and the log; false.
    bool FailConnect(const QString &Message);

    // The server calls a rename over an existing target is made of.
    struct TRenameSteps {
        std::function<bool(const QByteArray &From, const QByteArray &To)> Rename;
        std::function<void(const QByteArray &Name)> Delete;
        // Called right after the rename itself failed, before the target is
        // brought back (whose call would overwrite the reason).
        std::function<void()> Refused;
    };
    enum TAsideResult : std::uint8_t { arDone, arRefused, arRestored };
    // For servers that refuse to rename onto an existing file: moves To aside
    // (AsideName), renames From to To and deletes the old file; when the
    // rename still fails, To is brought back, so a refusal never costs the
    // old file. arRefused: To could not be moved aside, nothing changed.
    static TAsideResult RenameMovingAside(const QByteArray &From, const QByteArray &To, const TRenameSteps &Steps);
    static QByteArray AsideName(const QByteArray &To) { return To + RenameAsideSuffix; }

    void InitTransfer(const QString &Action, const TProgressProc2 &Progress, qint64 Size);
    // Announces a transfer (log, first callback), runs it and ends it
    // (EndTransfer); an ERemote it raises is its error.
    bool RunTransfer(const QString &Action, const TProgressProc2 &Progress, qint64 Size,
                     const std::function<bool(QString &Error)> &Transfer);
    // True (and the count restarted) when Pos is due to be reported: the
    // caller pumps its event loop at each report, so once per block would
    // slow a fast transfer down, yet with a report at least every 50 ms its
    // window stays alive even while no byte moves.
    bool ProgressDue(qint64 Pos);
    void Log(const QString &Text, TLogType LogType) const;
    // Calls the callback (if any) with Pos/Size scaled to 32 bits; afterwards
    // FAborted is set when the callback asked to cancel.
    void ReportProgress(qint64 Pos, qint64 Size);
    // Stores a failure of the running operation in LastError and logs it.
    void SetLastError(const QString &Message);
    // Ends a transfer as every caller expects: on success the last callback
    // reports FinalSize of FinalSize, otherwise (0, 0) and, unless the user
    // cancelled, Error in LastError; then the transfer state is cleared.
    void EndTransfer(bool Ok, const QString &Error, qint64 FinalSize);
    // Asks the cancel check when one is set; true when it wants to cancel.
    bool CancelRequested() const { return FCancelCheck && FCancelCheck(); }
    // Writes all of Data to Dest; a write that stops short (a disk filling
    // up) is retried, so a failure leaves the system's reason in errorString.
    static bool WriteAll(QIODevice &Dest, const char *Data, qint64 Size);
    // Adds one listed entry to List unless its name is unsafe (see above).
    void AddListedEntry(TDirList &List, const QString &Path, const QString &Name, qint64 Size,
                        TDateTime Timestamp, TFtpFileType FileType);
    // Host and port of a server text "host[:port]"; DefaultPort unless the part
    // after the first ":" is a positive number.
    static void SplitServer(const QString &AServer, int DefaultPort, QString &Host, int &Port);
    // Root resolved against the login folder LoginFolder (absolute): see
    // ResolveRemoteRoot. The result ends with "/".
    static QString RootBelow(const QString &LoginFolder, const QString &Root);

    QString FProtocolName;
    TLogger *FLogger = nullptr;
    QString FConnectMsg;
    QString FLastError;
    TProgressProc2 FProgress;
    QString FAction;
    bool FWannaCancel = false;
    qint64 FTransferSize = 0;
    bool FAborted = false;
    bool FConnectionLost = false;
    bool FLost = false; // the connection is gone; nothing is tried until Connect
    std::function<bool()> FCancelCheck;
    TCertificateQuestion FCertificateQuestion;
    THostKeyQuestion FHostKeyQuestion;
    TConnectFailure FConnectFailure = cfNone;
    QTimeZone FServerTimeZone;
    QString FServerCharset;

private:
    qint64 FLastReported = 0;
    std::chrono::steady_clock::time_point FLastReportTime;
};

// Trims Text and matches it case-insensitively against FtpSecurityNames;
// Default when nothing matches.
TFtpSecurity StrToFtpSecurity(const QString &Text, TFtpSecurity Default);
// Clears Strings and adds the captions in order. Objects is filled with the
// ordinals (Qt lists have no item objects; callers keep both in step).
void FillFtpSecurityList(QStringList &Strings, QList<int> *Objects = nullptr);

// The client class for a profile's kind; the caller owns the result.
using TFtpClientFactory = TCustomFtpClient *(*)(TLogger *ALogger);
extern const TFtpClientFactory FtpClientClasses[FtpSecurityCount];
std::unique_ptr<TCustomFtpClient> MakeFtpClient(TFtpSecurity Security, TLogger *Logger);
