// Local scan of a generated tree of 100,000 files in 5,000 folders against
// `find -printf` on the same tree in the same run (warm cache), and the memory
// per node: peak resident memory of a scanning child process minus that of a
// child that does everything but the scan.
//
//   bench_local_scan [TREE]   (TREE is made when missing; default in /tmp)

#include "SyncTestView.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Fifty top folders, each holding 99 subfolders, give 50 + 50 × 99 = 5,000 folders. Each folder
// gets 20 files, so the tree holds 100,000 files.
constexpr int TopFolders = 50;
constexpr int SubFolders = 99; // 50 + 50 * 99 = 5,000 folders
constexpr int FilesPerFolder = 20;

void MakeTree(const QString &Root)
{
    // The marker is written only after every file exists. A tree cut short by an error or a kill
    // has no marker, so it is wiped and rebuilt from scratch.
    if (QFile::exists(Root + u"/.complete"_s))
        return;
    QDir(Root).removeRecursively();
    auto Fill = [](const QString &Dir) {
        QDir().mkpath(Dir);
        for (int F = 0; F < FilesPerFolder; ++F) {
            const QByteArray Path = QFile::encodeName(Dir + u"/file_"_s + QString::number(F) + u".dat"_s);
            const int Fd = ::open(Path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            // File F gets the first F bytes of its own path, so sizes run from 0 to 19 bytes. Any
            // failure to open or write ends the program before the marker is written.
            if (Fd < 0 || ::write(Fd, Path.constData(), size_t(F)) < 0) {
                std::perror(Path.constData());
                std::exit(1);
            }
            ::close(Fd);
        }
    };
    for (int T = 0; T < TopFolders; ++T) {
        const QString Top = Root + u"/top_"_s + QString::number(T);
        Fill(Top);
        for (int S = 0; S < SubFolders; ++S)
            Fill(Top + u"/folder_number_"_s + QString::number(S));
    }
    // The marker goes last; its presence is the only test of whether the tree is complete.
    QFile Done(Root + u"/.complete"_s);
    (void)Done.open(QIODevice::WriteOnly);
}

long PeakRssKiB()
{
    struct rusage Usage {};
    getrusage(RUSAGE_SELF, &Usage);
    // On Linux ru_maxrss is in KiB, the unit both the child output and the bytes-per-node figure
    // assume.
    return Usage.ru_maxrss;
}

// Child mode: scan (or not) and print "<nodes> <peak KiB>".
int MemoryChild(const QString &Root, bool DoScan)
{
    TQuietSyncView View;
    TSyncEngine Engine(View);
    Engine.SetProfile(std::make_unique<THomeProfile>());
    TLinesLogger Log;
    Engine.ClearFileList();
    if (DoScan)
        Engine.LoadLocalFiles(Root + u'/', QString(), &Log);
    std::printf("%d %ld\n", Engine.FileList().Count(), PeakRssKiB());
    return 0;
}

bool RunChild(const char *Mode, const QString &Root, long &Nodes, long &PeakKiB)
{
    // The child is this same binary, started through /proc/<pid>/exe, so it has a fresh process.
    // Its peak RSS then counts only its own work. The root is put in single quotes for the shell.
    const std::string Cmd = "/proc/" + std::to_string(getpid()) + "/exe " + Mode + " '" + Root.toStdString() + "'";
    FILE *P = ::popen(Cmd.c_str(), "r");
    if (!P)
        return false;
    const bool Ok = std::fscanf(P, "%ld %ld", &Nodes, &PeakKiB) == 2;
    // The measurement counts only when both numbers parse and the child exits with status 0.
    return ::pclose(P) == 0 && Ok;
}

double TimeFind(const QString &Root)
{
    // The find output is thrown away, so only its walk and stat of every entry is timed.
    const std::string Cmd = "find '" + Root.toStdString() + "' -printf '%s %T@ %p\\n' > /dev/null";
    QElapsedTimer T;
    T.start();
    if (std::system(Cmd.c_str()) != 0)
        std::fprintf(stderr, "find failed\n");
    return T.nsecsElapsed() / 1e6;
}

double TimeScan(const QString &Root, int &Nodes)
{
    TQuietSyncView View;
    TSyncEngine Engine(View);
    Engine.SetProfile(std::make_unique<THomeProfile>());
    TLinesLogger Log;
    QElapsedTimer T;
    T.start();
    Engine.ClearFileList();
    Engine.LoadLocalFiles(Root + u'/', QString(), &Log);
    const double Ms = T.nsecsElapsed() / 1e6;
    Nodes = Engine.FileList().Count();
    return Ms;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication App(argc, argv);
    const QStringList Args = App.arguments().mid(1);
    // The two child modes differ only in whether LoadLocalFiles runs.
    if (Args.size() == 2 && (Args[0] == u"--mem-scan"_s || Args[0] == u"--mem-empty"_s))
        return MemoryChild(Args[1], Args[0] == u"--mem-scan"_s);

    const QString Root = Args.isEmpty() ? QDir::tempPath() + u"/veldrun-bench-tree"_s : Args[0];
    MakeTree(Root);

    // These first passes are not kept. They fill the page cache, so all five timed runs read a
    // warm tree.
    TimeFind(Root); // warm the cache
    int Nodes = 0;
    TimeScan(Root, Nodes);
    double BestFind = 1e30, BestScan = 1e30;
    for (int Run = 0; Run < 5; ++Run) {
        BestFind = std::min(BestFind, TimeFind(Root));
        BestScan = std::min(BestScan, TimeScan(Root, Nodes));
    }
    std::printf("tree: %s\n", qPrintable(Root));
    std::printf("nodes: %d (the marker file included)\n", Nodes);
    std::printf("find -printf, best of 5: %8.1f ms\n", BestFind);
    std::printf("LoadLocalFiles, best of 5: %8.1f ms\n", BestScan);
    std::printf("ratio scan/find: %.2f (target <= 1.5)\n", BestScan / BestFind);

    long ScanNodes = 0, ScanKiB = 0, EmptyNodes = 0, EmptyKiB = 0;
    if (RunChild("--mem-scan", Root, ScanNodes, ScanKiB) && RunChild("--mem-empty", Root, EmptyNodes, EmptyKiB)
        && ScanNodes > 0) {
        std::printf("peak RSS: scan %ld KiB, empty %ld KiB\n", ScanKiB, EmptyKiB);
        // For example, a scan peak of 60,000 KiB against an empty peak of 30,000 KiB over 100,000
        // nodes gives 30,000 × 1024 / 100,000 ≈ 307 bytes.
        std::printf("bytes per node: %.0f (target < 300)\n", (ScanKiB - EmptyKiB) * 1024.0 / double(ScanNodes));
    } else {
        std::printf("memory: child run failed\n");
    }
    return 0;
}
