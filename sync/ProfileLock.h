#pragma once

// One comparison or run per pair of trees at a time: two runs on the same
// local folder and the same server folder would share the temporary upload
// names and trip over each other, whichever profile or settings folder they
// came from.
//
// The lock is an flock, so it goes with the process however that ends. Its
// file is never deleted: a run that deletes it while another waits to lock it
// would let a third one lock a new file beside the second. It is taken in the
// state folder, which every run of the user finds (a cron job has no
// XDG_RUNTIME_DIR), and also in $XDG_RUNTIME_DIR when that is set, so a
// state folder that cannot hold it still leaves a lock that desktop runs
// share. The settings folder is never used: it may be read-only.

#include "KtxFtpClient.h"

#include <QString>
#include <QStringList>

class THomeProfile;

class TProfileLock {
public:
    TProfileLock() = default;
    ~TProfileLock() { Release(); }
    TProfileLock(const TProfileLock &) = delete;
    TProfileLock &operator=(const TProfileLock &) = delete;

    enum TResult { lrTaken, lrBusy, lrFailed };

    // lrBusy: another process works on the same trees. lrFailed: no lock file
    // could be made in any folder; Error says why.
    TResult Acquire(const THomeProfile &Profile, QString *Error = nullptr);
    void Release();
    bool Held() const { return !FFds.isEmpty(); }

    // What two profiles share when they work on the same trees: the local
    // root with every symlink resolved, and server, user and remote root.
    static QString Key(const THomeProfile &Profile);
    // The parts of Key, each in the one spelling that all spellings of the
    // same place share; the sync record is keyed on them as well.
    static QStringList TreeParts(const QString &LocalRoot, const QString &Server, TFtpSecurity Security,
                                 const QString &User, const QString &RemoteRoot);
    // The lock files of Key, the state folder's first.
    static QStringList LockPaths(const QString &Key);

private:
    QList<int> FFds;
};
