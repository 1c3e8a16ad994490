// The local half of a download, which is what grows with the size of a
// folder: the folders, a new file beside the target, its time and its rename
// over the target. 100,000 files in one folder, and 20,000 in one folder
// against 20,000 spread over 200. Each case runs in a child process, so the
// peak resident memory printed is that case's own; a case that takes longer
// than the limit stops there and says how far it got.
//
//   bench_local_download [SECONDS]   (limit per case, default 300)

#include "KtxDateTime.h"
#include "TransferLocal.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

void RunCase(int Files, int Folders, double Limit)
{
    QTemporaryDir Root;
    const QByteArray Data(1024, 'd');
    const TDateTime Time = EncodeDateTime(2024, 5, 6, 7, 8, 9, 0);
    QElapsedTimer Timer;
    Timer.start();
    int Done = 0;
    for (; Done < Files; ++Done) {
        const QString Folder = Folders > 1 ? u"f"_s + QString::number(Done % Folders) + u'/' : QString();
        TransferLocal::MakeFolders(Root.path(), Folder);
        TransferLocal::TReplaceFile File(Root.path() + u'/' + Folder + u"file_"_s + QString::number(Done) + u".dat"_s);
        File.Device().write(Data);
        File.Commit(Time);
        if (Done % 1000 == 999 && Timer.elapsed() > Limit * 1000)
            break;
    }
    Done = std::min(Done + 1, Files);
    const double Seconds = Timer.nsecsElapsed() / 1e9;
    std::printf("%6d files in %3d folder(s): %8.2f s  %7.1f us/file%s", Files, Folders, Seconds,
                Seconds * 1e6 / Done, Done < Files ? "" : "\n");
    if (Done < Files)
        std::printf("  STOPPED after %d files\n", Done);
    std::fflush(stdout);
}

} // namespace

int main(int Argc, char **Argv)
{
    const double Limit = Argc > 1 ? std::atof(Argv[1]) : 300;
    const struct {
        int Files;
        int Folders;
    } Cases[] = {{100000, 1}, {20000, 1}, {20000, 200}};
    for (const auto &Case : Cases) {
        std::fflush(stdout);
        const pid_t Child = ::fork();
        if (Child == 0) {
            RunCase(Case.Files, Case.Folders, Limit);
            std::_Exit(0);
        }
        int Status = 0;
        struct rusage Usage {};
        ::wait4(Child, &Status, 0, &Usage);
        std::printf("%30s  peak RSS %ld MiB, CPU %.2f s\n", "", Usage.ru_maxrss / 1024,
                    double(Usage.ru_utime.tv_sec + Usage.ru_stime.tv_sec) +
                        double(Usage.ru_utime.tv_usec + Usage.ru_stime.tv_usec) / 1e6);
    }
    return 0;
}
