// Filling and re-sorting the main window's grid with 100,000 nodes.
#include "Main.h"

#include "VrcGrid.h"

#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>

int main(int argc, char **argv)
{
    // Uses the offscreen platform unless one is set, so the benchmark runs without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication App(argc, argv);
    const int Count = 100000;
    TFrmMain Frm;
    Frm.resize(1000, 700);
    Frm.show();
    TFileList Nodes;
    for (int I = 0; I < Count; ++I) {
        auto *N = new TFileNode;
        N->Path = QStringLiteral("ordner%1/unter/").arg(I % 300);
        // Multiplying by 7919 modulo Count scrambles the order of the names. Nodes are spread over
        // 300 folders.
        N->Filename = QStringLiteral("datei-%1.txt").arg((I * 7919) % Count);
        // The long long literal keeps the product from overflowing int; sizes stay below
        // 5,000,000,000.
        N->LocalSize = (I * 104729LL) % 5000000000LL;
        N->LocalDate = 45000 + (I % 1000) / 7.0;
        // Every third node (I % 3 == 0) has remote size and date 0. The others match the local
        // size, with a remote date 0.01 lower.
        N->RemoteSize = I % 3 ? N->LocalSize : 0;
        N->RemoteDate = I % 3 ? N->LocalDate - 0.01 : 0;
        N->HasRemoteTime = true;
        // Cycles through every action value in turn.
        N->Action = static_cast<TFileAction>(I % FileActionCount);
        Nodes.Add(N);
    }
    Frm.Engine().AddFiles(Nodes);
    // Sorted before the clock starts, so the first timing covers only filling the grid.
    Frm.Engine().SortFileList(sbFilename, false);
    QElapsedTimer T;
    T.start();
    Frm.DisplayFileList(true);
    // Pending events are processed inside the timing, so deferred work after the call is counted
    // too.
    App.processEvents();
    std::printf("DisplayFileList(true), %d nodes: %lld ms\n", Count, static_cast<long long>(T.elapsed()));

    const struct { int Column; const char *What; } Clicks[] = {
        {ColSizeLocal, "header click, new column (sort by local size)"},
        {ColSizeLocal, "header click, same column (reverse)"},
        {ColFilename, "header click, new column (sort by name)"},
        {ColStatus, "header click, new column (sort by action)"},
    };
    for (const auto &C : Clicks) {
        T.restart();
        Frm.ViewColumnHeaderClick(C.Column);
        App.processEvents();
        std::printf("%s: %lld ms\n", C.What, static_cast<long long>(T.elapsed()));
    }
    T.restart();
    // Selects every row first, so the action change applies to all 100,000 rows.
    Frm.SelectAll();
    Frm.SetFileActions(acNone);
    std::printf("SetFileActions on all %d rows: %lld ms\n", Count, static_cast<long long>(T.elapsed()));
    return 0;
}
