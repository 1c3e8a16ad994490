#pragma once

// FTP over libcurl. One easy handle per Connect: every later operation reuses
// its logged-in control connection (passive mode, binary type, one CWD per
// change of folder). What the server offers is read once from FEAT: MLSD for
// listings (else "LIST -a", falling back to plain LIST when refused) and UTF8
// (then "OPTS UTF8 ON" is sent). Names are UTF-8 bytes either way, as the
// files on a Linux server are named, unless the profile names a legacy
// charset; a listed name that is not UTF-8 keeps its bytes (see
// FileNameBytes.h) and is refused for any command. The conversation is logged
// as ltSend/ltReceive with the password replaced by asterisks.

#include "KtxFtpClient.h"

#include <QList>
#include <QPair>

#include <chrono>

typedef void CURL;
typedef void CURLM;

class TFtpClient : public TCustomFtpClient {
public:
    explicit TFtpClient(TLogger *ALogger);
    ~TFtpClient() override;

    bool Connect(const QString &AServer, const QString &AUsername, const QString &APassword) override;
    bool ConnectKeyFile(const QString &AServer, const QString &AUsername, const QString &APassword,
                        const QString &AKeyFile) override;
    void Disconnect() override;
    bool Connected() const override;
    qint64 FileSize(const QString &RemoteFilename) override;
    TDateTime FileDate(const QString &RemoteFilename) override;
    void DirList(const QString &RemoteDir, TDirList &TargetList) override;
    void MkDir(const QString &RemoteDir) override;
    bool RemoveEmptyDir(const QString &RemoteDir) override;
    // Relative roots lie below the folder PWD named after login.
    QString ResolveRemoteRoot(const QString &Root) override;

    // What FEAT offered on the current connection.
    bool UsesMlsd() const { return FMlsd; }
    // FEAT announced UTF8.
    bool UsesUtf8() const { return FUtf8; }

protected:
    bool DoUpload(QIODevice &Data, const QString &RemoteFilename, QString &Error) override;
    bool DoDownload(const QString &RemoteFilename, QIODevice &Dest, QString &Error) override;
    bool DoDeleteFile(const QString &RemoteFilename) override;
    bool DoRenameFile(const QString &FromName, const QString &ToName) override;
    virtual void ConfigureClient();
    // The last connect stopped at a check of our own that the caller settles
    // (an unknown certificate to ask about): no error line for it yet.
    virtual bool StoppedByOwnCheck() const { return false; }
    // The handle of the current connection (null while not connected).
    CURL *CurlHandle() const { return FCurl; }
    // The curl code of the last failed Connect.
    int FConnectCode = 0;
    // A reply said that a data connection was refused or aborted (522, 425,
    // 426); set until the owner clears it.
    bool FDataConnectionRefused = false;

private:
    struct TReply {
        QString Command; // as sent (password masked)
        int Code = 0;
        QString Text;    // the final reply line
    };
    enum TOperation { opCommand, opSize, opInfo, opUpload, opDownload, opList };

    // Sets the handle up for one operation on Path (a file, or a folder when it
    // ends with "/") and runs it. Returns the curl code; FReplies holds the
    // conversation. Quote: raw commands sent after login ("*" = may fail).
    // A null Path means the folder the connection is in, so curl sends no CWD.
    int Perform(TOperation Op, const QString &Path, const QList<QByteArray> &Quote = {});
    // Raw commands after login; returns the reply to the last one.
    TReply Command(const QList<QByteArray> &Commands);
    // The latest reply to a command starting with Verb in the last operation.
    TReply ReplyTo(const char *Verb) const;
    QByteArray Url(const QString &Path) const;
    // Path made absolute against the login folder, so no command depends on
    // the folder the last CWD left.
    QString Absolute(const QString &Path) const;
    // Bytes of a name as the server gets them; raises for CR, LF or NUL, which
    // would end the command early.
    QByteArray ServerBytes(const QString &Name) const;
    QString FromServer(const QByteArray &Bytes) const;
    // Takes the profile's legacy server charset; false for a name this
    // system does not know.
    bool UseServerCharset();
    QString CurlMessage(int Code) const;
    // The listing of Dir (absolute, as the server spells it) in the reply to
    // STAT, one round trip instead of a data connection's two; null when the
    // server gave none, which leaves the verdict to LIST.
    QString StatListing(const QByteArray &Dir);
    // After a failed operation curl may have dropped the connection; the next
    // one logs in again, so OPTS UTF8 has to be repeated.
    void EnsureSession();
    // Runs the handle set up by Perform to its end.
    int Run();
    // After a failed operation: was it the connection that failed, not the
    // server that refused?
    bool LostConnection(int Code) const;
    void FreeHandles();
    // Runs a command-only operation that reads one fact about a file (its
    // size or date, by Info) and raises ERemote unless the server told it.
    long long AskFile(TOperation Op, int Info, const QString &RemoteFilename, const QString &What);

    static size_t ReadCallback(char *Buffer, size_t Size, size_t Count, void *Self);
    // Appends listing bytes to FSink line by line. A line longer than
    // MaxListingLine is not kept (only its start, in FOverlongLines), so a
    // listing's memory stays proportional to its entries whatever a server
    // sends.
    void SinkListing(const char *Data, qint64 Size);
    static size_t WriteCallback(char *Buffer, size_t Size, size_t Count, void *Self);
    static int ProgressCallback(void *Self, long long DlTotal, long long DlNow, long long UlTotal, long long UlNow);
    // Reports the position when enough bytes or time have passed, even when
    // no byte moved, so the caller can keep its window alive.
    void Tick(qint64 Pos);
    static int DebugCallback(CURL *Handle, int Type, char *Data, size_t Size, void *Self);

    CURL *FCurl = nullptr;
    // Runs FCurl in short waits and holds the reused control connection.
    CURLM *FMulti = nullptr;
    bool FConnected = false;
    QByteArray FBaseUrl;
    QByteArray FUser;
    QByteArray FPassword;
    bool FMlsd = false;
    bool FUtf8 = false;
    // The legacy server charset in use; empty: UTF-8.
    QByteArray FCharset;
    bool FListA = true;        // "LIST -a" not refused yet
    bool FStatList = true;     // "STAT" of a folder gives its listing (not refused yet)
    bool FStatProbe = false;   // a failure of the STAT now running is no lost connection
    bool FSizeIn150 = false;   // the last RETR's 150 reply gave the size
    bool FReinit = false;
    bool FCancelled = false;   // the cancel check ended the last operation
    QString FHome;             // the login folder, ending with "/"; empty when unknown
    // The folder curl last changed into (absolute, ending with "/"); empty:
    // none since login. Commands and listings run there, as they name their
    // files by absolute path: one CWD per folder change instead of two.
    QString FCwd;
    std::chrono::steady_clock::time_point FLastCancelCheck;
    QList<TReply> FReplies;
    QByteArray FPendingCommand;
    char FErrorBuffer[256] = {};
    // transfer state
    QIODevice *FStream = nullptr;
    QByteArray *FSink = nullptr;
    static constexpr qsizetype MaxListingLine = 64 * 1024;
    qsizetype FLineStart = 0;       // where the listing's current line begins in FSink
    bool FSkippingLine = false;     // the current line is too long: drop it up to its end
    QList<QByteArray> FOverlongLines;
    bool FStreamError = false;
    qint64 FMoved = 0;
    qint64 FWritten = 0;       // bytes of a download written so far
    qint64 FAnnounced = -1;    // the size a 150 reply gave
};
