// The modes of the files and folders a download creates, against a real server.

#include "EngineHarness.h"

#include "SyncEngine.h"

#include <gtest/gtest.h>

#include <QDirIterator>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace EngineFixture;

namespace {

// The process's umask as the kernel shows it; reading it through umask()
// would change it for a moment.
mode_t ProcessUmask()
{
    const int Fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (Fd < 0)
        return mode_t(-1);
    char Text[4096];
    const ssize_t Size = ::read(Fd, Text, sizeof Text - 1);
    ::close(Fd);
    const QByteArray Status(Text, Size > 0 ? Size : 0);
    const qsizetype At = Status.indexOf("\nUmask:");
    return At < 0 ? mode_t(-1) : mode_t(Status.mid(At + 7, 6).trimmed().toUInt(nullptr, 8));
}

// Samples the umask on a thread of its own while it lives. The mask belongs to
// the whole process, so a moment in which the run changed it shows here even
// when no file happened to be made in that moment.
class TUmaskWatch {
public:
    explicit TUmaskWatch(mode_t Expected)
        : FThread([this, Expected] {
              while (!FStop)
                  if (ProcessUmask() != Expected)
                      ++FOther;
          })
    {
    }
    ~TUmaskWatch() { Stop(); }
    // Samples that saw another mask.
    int Stop()
    {
        FStop = true;
        if (FThread.joinable())
            FThread.join();
        return FOther;
    }

private:
    std::atomic<bool> FStop{false};
    std::atomic<int> FOther{0};
    std::thread FThread;
};

// Many folders, so that eight connections create folders and commit files at
// the same moments.
TEST(DownloadModes, EightConnectionsGiveEveryNewFileAndFolderTheUmasksMode)
{
    const mode_t Mask = ProcessUmask();
    ASSERT_NE(Mask, mode_t(-1));
    if ((Mask & 022) == 0)
        GTEST_SKIP() << "the umask takes no write bit away, so no wrong mode could show";
    TestSshd Server;
    VELDRUN_REQUIRE_SERVER(Server);
    TEngineHarness H;
    const QDateTime T0 = BaseTime();
    for (int D = 0; D < 100; ++D)
        for (int F = 0; F < 5; ++F)
            Server.WriteFile(u"d%1/s%2/f%3.txt"_s.arg(D).arg(D % 4).arg(F), "x", T0);
    H.UseServer(Server, true);
    ChangeProfile(H.Engine, [](THomeProfile &P) { P.Connections = 8; });
    TUmaskWatch Watch(Mask);
    H.Engine.DoComparison(true);
    EXPECT_EQ(Watch.Stop(), 0) << "the run changed the process's umask";
    ASSERT_EQ(H.Engine.LastRun().Errors, 0) << H.View.Log.join(u'\n').toStdString();

    int Files = 0;
    QStringList Wrong;
    QDirIterator It(H.Local(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (It.hasNext()) {
        const QString Path = It.next();
        struct stat St;
        ASSERT_EQ(::lstat(QFile::encodeName(Path).constData(), &St), 0) << Path.toStdString();
        const bool Folder = S_ISDIR(St.st_mode);
        Files += Folder ? 0 : 1;
        const mode_t Expected = (Folder ? 0777 : 0666) & ~Mask;
        if ((St.st_mode & 07777) != Expected)
            Wrong << u"%1 %2"_s.arg(St.st_mode & 07777, 4, 8, QChar(u'0')).arg(Path);
    }
    EXPECT_EQ(Files, 500);
    EXPECT_TRUE(Wrong.isEmpty()) << Wrong.size() << " of them, e.g.\n"
                                 << Wrong.mid(0, 5).join(u'\n').toStdString();
}

} // namespace
