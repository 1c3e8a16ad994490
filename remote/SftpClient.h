#pragma once

// SFTP over libssh 0.10 (blocking API). Host keys are checked against our own
// OpenSSH-format known_hosts file and the user's ~/.ssh/known_hosts (hashed
// entries too): a key either holds is trusted. An unknown key is put to the
// host-key question and stored in our file only when accepted; without a
// question it is refused before anything is sent. A changed key (or a key of
// another type) is refused and the stored key stays.
//
// Speed notes: TCP_NODELAY is on (without it uploads crawl), and both ways
// keep many requests of one file in flight (see SftpPipeline.h).

#include "KtxFtpClient.h"
#include "SshHandles.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

struct ssh_callbacks_struct;

class TSftpClient : public TCustomFtpClient {
public:
    explicit TSftpClient(TLogger *ALogger);
    ~TSftpClient() override;

    bool Connect(const QString &AServer, const QString &AUsername, const QString &APassword) override;
    // Raises ERemote when the key file cannot be read or the passphrase is wrong.
    bool ConnectKeyFile(const QString &AServer, const QString &AUsername, const QString &APassword,
                        const QString &AKeyFile) override;
    void Disconnect() override;
    bool Connected() const override;
    qint64 FileSize(const QString &RemoteFilename) override;
    // Never raises: 0 for any failure.
    TDateTime FileDate(const QString &RemoteFilename) override;
    bool FileDateIsListedTime() const override { return true; }
    void DirList(const QString &RemoteDir, TDirList &TargetList) override;
    void MkDir(const QString &RemoteDir) override;
    bool RemoveEmptyDir(const QString &RemoteDir) override;
    // Relative roots lie below the server's canonical path of ".".
    QString ResolveRemoteRoot(const QString &Root) override;

    // The known-hosts file; empty (the default) means UserConfigFolder() + "known_hosts".
    const QString &KnownHostsFile() const { return FKnownHostsFile; }
    void SetKnownHostsFile(const QString &Value) { FKnownHostsFile = Value; }
    // How long a login waits for the server's greeting.
    void SetConnectTimeout(int Seconds) { FConnectTimeout = Seconds; }

protected:
    bool DoUpload(QIODevice &Data, const QString &RemoteFilename, QString &Error) override;
    bool DoDownload(const QString &RemoteFilename, QIODevice &Dest, QString &Error) override;
    bool DoDeleteFile(const QString &RemoteFilename) override;
    bool DoRenameFile(const QString &FromName, const QString &ToName) override;
    // Also forgets why the last operation's socket was shut down.
    bool BeginOperation() override;

    // Runs Work, which calls the SSH library and may block in it, on a helper
    // thread while this thread asks the cancel check (every 250 ms) and
    // watches the link. A cancel request sets FStop, which Work obeys between
    // blocks; a call still blocked a second later (unless Work is draining,
    // see FDraining), or no data from the
    // server for StallLimitSeconds, shuts the socket down so the library
    // call returns with an error (the session is gone then). Work must not
    // log or report progress itself: OnOwnerThread does that on this thread.
    // Exceptions of Work are raised here.
    void RunBlocking(const std::function<void()> &Work);
    // Called by Work: runs Task on the thread that called RunBlocking and
    // waits for it (directly when there is no helper thread).
    void OnOwnerThread(const std::function<void()> &Task);

private:
    enum TAuth { auPassword, auKey };
    enum TKill : int { kiNone, kiCancel, kiStall };
    struct TWorker;
    bool DoConnect(const QString &AServer, const QString &AUsername, const QString &Secret, TAuth Auth,
                   ssh_key_struct *Key, int TimeoutSeconds);
    // Sets FSsh up for Host (maybe a ~/.ssh/config alias); ExplicitPort 0:
    // the config's port or 22.
    void ConfigureSession(const QString &Host, int ExplicitPort, const QString &User, int TimeoutSeconds);
    // Accepts, stores or refuses the server's host key; false with FConnectMsg.
    bool CheckHostKey(const QString &Host, int Port);
    QString SshError() const;
    QString SftpError(const QString &What) const;
    // After a failed library call: is the session gone (then FLost and
    // ConnectionLost are set)?
    bool CheckLost();
    void FreeSession();
    // Shuts the socket down, so the session counts as lost: for a channel
    // left mid-packet or with answers unread.
    void CutSession();
    // Reports when due (ProgressDue), on the caller's thread.
    void ReportBlock(qint64 Pos);

    // The library hands the socket over from inside ssh_connect, on the
    // thread that runs it, as soon as the socket exists: the watcher must not
    // ask the library for it while that thread is inside the library.
    std::shared_ptr<ssh_callbacks_struct> FCallbacks; // outlives FSsh
    std::atomic<int> FSocket{-1};
    TSshSession FSsh;
    TSftpSession FSftp;
    qint64 FTransferred = 0;
    QString FServerMessage; // the text of the last failure status the pipeline read
    QString FKnownHostsFile;
    int FConnectTimeout = 15; // a server that looks up our name first greets late
    std::atomic<bool> FStop{false};   // Work should stop at the next block (cancel)
    // Work has seen the stop and reads the answers still in flight, then
    // closes the file, so that the session can still remove its part file.
    // It is cut only once the server has been quiet for DrainGrace.
    std::atomic<bool> FDraining{false};
    std::atomic<int> FKilled{kiNone}; // why RunBlocking shut the socket down
    TWorker *FWorker = nullptr;
};
