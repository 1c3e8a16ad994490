// Pairing 100,000 remote names against 100,000 local nodes with FindFile, the
// way the remote scan does (remote names in other letter case, a tenth of
// them only remote), then ProposeActions and the statistics.

#include "SyncTestView.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr int Folders = 5000;
constexpr int FilesPerFolder = 20;

QString FolderPath(int F)
{
    return u"top_"_s + QString::number(F / 100) + u"/folder_number_"_s + QString::number(F % 100) + u'/';
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication App(argc, argv);
    TQuietSyncView View;
    TSyncEngine Engine(View);
    Engine.SetProfile(std::make_unique<THomeProfile>());
    // Paired in a list of its own, as the scans do, then handed to the engine.
    TFileList List;

    // The local side, as the local scan leaves it: one shared path per folder.
    for (int F = 0; F < Folders; ++F) {
        const QString Path = FolderPath(F);
        for (int I = 0; I < FilesPerFolder; ++I) {
            auto *Node = new TFileNode;
            Node->Path = Path;
            Node->Filename = u"File_"_s + QString::number(I) + u".dat"_s;
            Node->LocalSize = I;
            Node->LocalDate = 45000 + I / 1440.0;
            List.Add(Node);
        }
    }

    // The remote listings, made beforehand: every fifth name in other case,
    // every tenth one not present locally.
    struct TRemote {
        QString Path, Name;
    };
    std::vector<TRemote> Remote;
    Remote.reserve(size_t(Folders) * FilesPerFolder);
    for (int F = 0; F < Folders; ++F) {
        const QString Path = FolderPath(F);
        for (int I = 0; I < FilesPerFolder; ++I) {
            QString Name = u"File_"_s + QString::number(I) + u".dat"_s;
            if (I % 10 == 9)
                Name = u"remote_only_"_s + QString::number(I);
            if (I % 5 == 0)
                Name = Name.toUpper();
            Remote.push_back({Path, Name});
        }
    }

    QElapsedTimer T;
    T.start();
    int Created = 0;
    for (const TRemote &R : Remote) {
        TFileNode *Node = List.FindFile(R.Path, R.Name);
        if (!Node) {
            Node = new TFileNode;
            Node->Path = R.Path;
            Node->Filename = R.Name;
            List.Add(Node);
            ++Created;
        }
        Node->RemoteSize = 7;
        Node->RemoteDate = 45001;
        Node->HasRemoteTime = true;
        Node->FilenameRemote = R.Name;
    }
    const double PairMs = T.nsecsElapsed() / 1e6;
    Engine.AddFiles(List);
    T.restart();
    Engine.ProposeActions();
    const double ProposeMs = T.nsecsElapsed() / 1e6;
    T.restart();
    const TSyncStatistics S = Engine.Statistics();
    const double StatsMs = T.nsecsElapsed() / 1e6;

    std::printf("local nodes: %d, remote names: %zu, remote-only nodes made: %d\n", Folders * FilesPerFolder,
                Remote.size(), Created);
    std::printf("pairing with FindFile: %8.1f ms\n", PairMs);
    std::printf("ProposeActions:        %8.1f ms\n", ProposeMs);
    std::printf("statistics:            %8.1f ms\n", StatsMs);
    std::printf("together:              %8.1f ms (target < 500)\n", PairMs + ProposeMs + StatsMs);
    std::printf("files with an action: %lld of %lld\n", S.Active(), S.Total);
    return 0;
}
