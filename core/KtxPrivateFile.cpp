/*
 * Creates and writes files that only their owner may access, through POSIX calls. OpenPrivateFile
 * opens or creates a file with mode 0600, refuses a symbolic link as the final path component, and
 * narrows an existing regular file's permissions. WritePrivateFile writes the whole content to a
 * mkostemp temporary in the same folder, syncs and closes it, then renames it over the target, and
 * removes the temporary on any failure.
 */
#include "KtxPrivateFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

int OpenPrivateFile(const QString &Path, int Flags)
{
    const QByteArray native = QFile::encodeName(Path);
    int fd;
    // The open call is retried while a signal interrupts it.
    do
        fd = ::open(native.constData(), Flags | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    // The check uses fstat on the descriptor, so it applies to the object actually opened, not to
    // whatever the path names later.
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // close may change errno, so the failing call's error is saved and restored for the
        // caller.
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    // A device the user named (/dev/null) is used as it is.
    if (S_ISREG(st.st_mode) && (st.st_mode & 077) != 0 && ::fchmod(fd, 0600) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

bool WritePrivateFile(const QString &Path, const QByteArray &Data, QString *ErrorText)
{
    const QString folder = QFileInfo(Path).absolutePath();
    if (!QDir(folder).exists() && !QDir().mkpath(folder)) {
        if (ErrorText)
            *ErrorText = u"cannot create folder "_s + folder;
        return false;
    }
    // The temporary sits beside Path, so the rename stays within one file system.
    QByteArray temp = QFile::encodeName(Path) + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC); // mode 0600
    bool ok = fd >= 0;
    int error = ok ? 0 : errno;
    if (ok) {
        qsizetype done = 0;
        // The loop carries on after partial writes. A write that returns 0 or fails with anything
        // other than EINTR ends it as a failure.
        while (ok && done < Data.size()) {
            const ssize_t n = ::write(fd, Data.constData() + done, size_t(Data.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            ok = n > 0;
            done += n > 0 ? n : 0;
        }
        ok = ok && ::fsync(fd) == 0;
        if (!ok)
            error = errno ? errno : EIO;
        if (::close(fd) != 0 && ok) {
            ok = false;
            error = errno;
        }
        // The rename happens only after the sync and close have succeeded, so Path never points at
        // partly written data.
        if (ok && ::rename(temp.constData(), QFile::encodeName(Path).constData()) != 0) {
            ok = false;
            error = errno;
        }
        if (!ok)
            ::unlink(temp.constData());
    }
    if (!ok && ErrorText)
        *ErrorText = u"cannot write "_s + Path + u": "_s + QString::fromLocal8Bit(std::strerror(error));
    return ok;
}
