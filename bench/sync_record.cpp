// The record of the last sync with 100,000 entries: the first save of all of
// them, loading them again, saves after a comparison that changed nothing or a
// few files, a run's batch, and the size on disk. Target: well under a second
// for the first save and for loading.

#include "RecordProposal.h"
#include "SyncRecord.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

constexpr int Entries = 100000;

// Paths like a web site's: 5,000 folders two levels deep, 20 files in each.
TSyncRecordEntries MakeEntries()
{
    TSyncRecordEntries Result;
    Result.reserve(Entries);
    for (int I = 0; I < Entries; ++I) {
        const int F = I / 20;
        const QString Path = u"top_"_s + QString::number(F / 100) + u"/folder_number_"_s + QString::number(F % 100)
                             + u"/File_"_s + QString::number(I % 20) + u".html"_s;
        Result.insert(Path, {1000 + I, 45000.5 + I / 86400.0, 1000 + I, 45000.25 + I / 86400.0, true});
    }
    return Result;
}

qint64 FolderBytes(const QString &Folder)
{
    qint64 Sum = 0;
    for (const QFileInfo &Info : QDir(Folder).entryInfoList(QDir::Files))
        Sum += Info.size();
    return Sum;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication App(argc, argv);
    QTemporaryDir Dir;
    const QString Folder = Dir.path() + u'/';
    const TSyncRecordKey Key{u"Bench"_s, u"/home/u/site/"_s, u"example.org"_s, u"u"_s, u"/www/"_s, fsFTP, QString()};
    TSyncRecordEntries All = MakeEntries();
    std::printf("folder: %s\n", qPrintable(Folder));

    QElapsedTimer T;
    double SaveMs = 0, NoChangeMs = 0, FewChangesMs = 0, BatchMs = 0, DecideMs = 0;
    {
        TSyncRecord Record(Key, nullptr, Folder);
        Record.Open();
        T.start();
        Record.ReplaceAll(All);
        SaveMs = T.nsecsElapsed() / 1e6;
    }
    const qint64 Bytes = FolderBytes(Folder);

    TSyncRecord Record(Key, nullptr, Folder);
    T.start();
    Record.Open();
    const double LoadMs = T.nsecsElapsed() / 1e6;

    // Every file looked up and decided, as a comparison does.
    T.start();
    int Unchanged = 0;
    for (auto It = All.cbegin(); It != All.cend(); ++It) {
        const TSyncRecordEntry &E = It.value();
        const TRecordVerdict V = DecideWithRecord({true, E.LocalSize, E.LocalTime},
                                                  {true, E.RemoteSize, E.RemoteTime, true},
                                                  Record.Find(It.key()), true);
        Unchanged += V.Decision == TRecordDecision::Nothing;
    }
    DecideMs = T.nsecsElapsed() / 1e6;

    T.start();
    Record.ReplaceAll(All);
    NoChangeMs = T.nsecsElapsed() / 1e6;

    int N = 0;
    for (auto It = All.begin(); It != All.end(); ++It)
        if (++N % 100 == 0)
            It->LocalTime += 1;
    T.start();
    Record.ReplaceAll(All);
    FewChangesMs = T.nsecsElapsed() / 1e6;

    // A run's results written in batches of 100 files.
    TSyncRecordBatch Batch;
    N = 0;
    T.start();
    for (auto It = All.cbegin(); It != All.cend() && N < 1000; ++It, ++N) {
        TSyncRecordEntry E = It.value();
        E.RemoteTime = 0;
        Batch.Put(It.key(), E);
        if (Batch.Size() == 100) {
            Record.Apply(Batch);
            Batch = TSyncRecordBatch();
        }
    }
    BatchMs = T.nsecsElapsed() / 1e6;

    // One batch right after a big download landed on the same disk, its data
    // still in the page cache: a flush of the record may have to wait for it.
    double AfterBigMs = 0;
    {
        QFile Big(Folder + u"big.bin"_s);
        Big.open(QIODevice::WriteOnly);
        const QByteArray Block(8 * 1024 * 1024, 'x');
        for (int I = 0; I < 128; ++I)
            Big.write(Block);
        Big.close();
        TSyncRecordBatch One;
        One.Put(All.cbegin().key(), All.cbegin().value());
        T.start();
        Record.Apply(One);
        AfterBigMs = T.nsecsElapsed() / 1e6;
        Big.remove();
    }

    std::printf("entries:                        %d (%d decided unchanged)\n", Entries, Unchanged);
    std::printf("first save (replace-all):       %8.1f ms (target well under 1000)\n", SaveMs);
    std::printf("load (open, check, read):       %8.1f ms (target well under 1000)\n", LoadMs);
    std::printf("look up and decide every file:  %8.1f ms\n", DecideMs);
    std::printf("save, nothing changed:          %8.1f ms\n", NoChangeMs);
    std::printf("save, 1,000 entries changed:    %8.1f ms\n", FewChangesMs);
    std::printf("1,000 entries in 10 batches:    %8.1f ms\n", BatchMs);
    std::printf("1 batch after 1 GiB written:    %8.1f ms\n", AfterBigMs);
    std::printf("size on disk:                   %8.1f MB (%lld bytes)\n", Bytes / 1e6, Bytes);
    return 0;
}
