#pragma once

// The progress of one run: its byte total, what the finished files moved, the
// transfers in flight, and the figures the view shows. Engine thread only,
// but for TTransfer::Report, which a pool worker's progress callback calls.

#include "KtxTypes.h"
#include "SyncView.h"

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <utility>

class TRunProgress {
public:
    // One transfer in flight.
    class TTransfer {
    public:
        TTransfer(qint64 Size, QString Name) : FSize(Size), FName(std::move(Name)) {}
        qint64 Size() const { return FSize; }
        const QString &Name() const { return FName; }
        // A worker has taken it up (any thread); until then it is queued.
        void Started() { FStarted = true; }
        bool IsStarted() const { return FStarted.load(); }
        // Bytes moved so far, never more than Size.
        qint64 Moved() const;
        // A client's progress report (any thread). Clients count in 32 bits:
        // a file beyond 2 GiB reports positions scaled to Max.
        void Report(qint32 Pos, qint32 Max);

    private:
        const qint64 FSize;
        const QString FName;
        std::atomic<bool> FStarted{false};
        std::atomic<qint64> FMoved{0};
    };

    using TClock = std::function<TDateTime()>;
    explicit TRunProgress(TClock Now = nullptr);

    // A run of AllFiles files with AllBytes bytes to move starts now.
    void Start(qint64 AllBytes, qint64 AllFiles);
    void Stop();
    bool Active() const { return FAllFiles > 0; }
    // A file of the run is done, whichever way it went.
    void FileFinished() { ++FFilesDone; }

    // A transfer is queued; it counts once a worker has started it.
    std::shared_ptr<TTransfer> Begin(qint64 Size, const QString &Name);
    // The bars count what really arrived: a failed or cancelled transfer
    // adds only the bytes it moved.
    void End(const std::shared_ptr<TTransfer> &Transfer, bool Ok);

    // None while no run is shown. The file bar follows the largest transfer
    // in flight, or the last one that ended. The overall bar weighs files and
    // bytes half each, so that neither 2,000 small files nor one big one make
    // it run ahead of the time the run takes.
    std::optional<TProgressFigures> Figures() const;
    // The name of the largest transfer in flight; empty when none is.
    QString Current() const;

private:
    const TTransfer *Largest() const;

    TClock FNow;
    qint64 FAllBytes = 0;
    qint64 FAllFiles = 0;
    qint64 FFilesDone = 0;
    qint64 FDone = 0; // bytes of the transfers that ended
    TDateTime FStart = 0;
    std::list<std::shared_ptr<TTransfer>> FLive;
    qint64 FLastSize = 0;
    qint64 FLastMoved = 0;
};
