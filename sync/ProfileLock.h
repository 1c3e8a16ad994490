#pragma once

// One comparison or run per profile at a time: two runs of one profile would
// share the temporary upload names and trip over each other. The lock is an
// flock on a file under $XDG_RUNTIME_DIR (the settings folder when unset), so
// it goes with the process however that ends.

#include <QString>

class TProfileLock {
public:
    TProfileLock() = default;
    ~TProfileLock() { Release(); }
    TProfileLock(const TProfileLock &) = delete;
    TProfileLock &operator=(const TProfileLock &) = delete;

    // False when another process holds the lock of ProfileName in the current
    // settings folder (or the lock file cannot be made; Error says why).
    bool Acquire(const QString &ProfileName, QString *Error = nullptr);
    void Release();
    bool Held() const { return FFd >= 0; }

    // The lock file of ProfileName.
    static QString LockPath(const QString &ProfileName);

private:
    int FFd = -1;
};
