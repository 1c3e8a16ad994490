// A download onto a full disk is reported with the system's reason.

#include "FtpClient.h"
#include "SftpClient.h"
#include "TestServers.h"
#include "TransferLocal.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <sys/mount.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// A file system of 1 MiB of its own, so it can be filled; needs root.
struct TSmallDisk {
    // The temporary folder becomes the mount point.
    QTemporaryDir Dir;
    bool Mounted = false;
    TSmallDisk()
    {
        // Only an effective uid of 0 may mount; otherwise Mounted stays false and the test skips.
        if (::geteuid() == 0)
            Mounted = ::mount("tmpfs", QFile::encodeName(Dir.path()).constData(), "tmpfs", 0, "size=1m") == 0;
    }
    ~TSmallDisk()
    {
        if (Mounted)
            ::umount2(QFile::encodeName(Dir.path()).constData(), MNT_DETACH);
    }
};

} // namespace

TEST(FullDisk, DownloadNamesTheSystemsReason)
{
    TSmallDisk disk;
    if (!disk.Mounted)
        GTEST_SKIP() << "mounting a small file system needs root";
    TestFtpServer ftp;
    VELDRUN_REQUIRE_SERVER(ftp);
    TestSshd sshd;
    VELDRUN_REQUIRE_SERVER(sshd);
    // 4 MiB is four times the disk, so every download must run out of space.
    const QByteArray data(4 * 1024 * 1024, 'v');
    ASSERT_TRUE(ftp.WriteFile(u"f"_s, data));
    ASSERT_TRUE(sshd.WriteFile(u"f"_s, data));
    TFtpClient ftpClient(nullptr);
    ASSERT_TRUE(ftpClient.Connect(ftp.Server(), ftp.User(), ftp.Password()));
    TSftpClient sftpClient(nullptr);
    sftpClient.SetKnownHostsFile(sshd.WorkPath() + u"/known_hosts"_s);
    ASSERT_TRUE(sftpClient.Connect(sshd.Server(), sshd.User(), sshd.Password()));
    // Every error message must contain the system's text for ENOSPC.
    const QString reason = QString::fromLocal8Bit(strerror(ENOSPC));

    struct {
        TCustomFtpClient *Client;
        QString Remote;
    } cases[] = {{&ftpClient, ftp.RemoteRoot() + u"f"_s}, {&sftpClient, sshd.RemoteRoot() + u"f"_s}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Client->ProtocolName().toStdString());
        const QString target = disk.Dir.path() + u"/f"_s;
        // As the transfer run downloads.
        {
            TransferLocal::TReplaceFile local(target);
            // The write can fail during the download or only at Commit, whose exception text then
            // becomes the error.
            const bool ok = c.Client->Download(c.Remote, local.Device(), {});
            QString error = c.Client->LastError();
            if (ok) {
                try {
                    local.Commit(0);
                } catch (const std::exception &e) {
                    error = QString::fromUtf8(e.what());
                }
            }
            EXPECT_TRUE(error.contains(reason)) << error.toStdString();
        }
        // Through the client's own file download.
        EXPECT_FALSE(c.Client->Download(c.Remote, target, {}));
        EXPECT_TRUE(c.Client->LastError().contains(reason)) << c.Client->LastError().toStdString();
        // Neither path may leave a file, hidden partial files included, on the full disk.
        EXPECT_TRUE(QDir(disk.Dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }
}
