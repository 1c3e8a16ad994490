#pragma once

// A view that shows nothing and a logger that keeps its lines, for engine
// tests and benchmarks that need no screen. Views that record something
// derive from it and override only that.

#include "KtxLogger.h"
#include "SyncEngine.h"
#include "SyncEngineOperation.h"
#include "SyncView.h"

#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class TLinesLogger : public TLogger {
public:
    // Lines as "<marker> <text>", in order.
    QStringList Lines;
    // Called after each line is kept (a test can change the disk mid-scan).
    std::function<void(const QString &Text, TLogType LogType)> OnLine;

    void WriteLine(const QString &Text, TLogType LogType) override
    {
        Lines.append(LogTypeMarker(LogType) + u' ' + Text);
        if (OnLine)
            OnLine(Text, LogType);
    }
    QStringList LinesOfType(TLogType LogType) const
    {
        QStringList Result;
        const QString Prefix = LogTypeMarker(LogType) + u' ';
        for (const QString &Line : Lines)
            if (Line.startsWith(Prefix))
                Result.append(Line.mid(Prefix.size()));
        return Result;
    }
};

class TQuietSyncView : public TSyncView {
public:
    bool LogLocal = false;

    bool LogLocalDirs() const override { return LogLocal; }
    std::unique_ptr<TOperationLogger> MakeLogger() override
    {
        return TSyncEngine::BuildOperationLogger(std::make_unique<TLinesLogger>(), false);
    }
    void Notify(TNoticeKind, const QString &, const QString &) override {}
    // Nobody answers here: the guard holds.
    bool ConfirmMassDeletion(const QString &) override { return false; }
    QString AskPassword(const QString &) override { return QString(); }
    void ProcessEvents() override {}
};

// Changes a copy of the engine's profile (a fresh one when it has none) and
// hands it back; false when the engine refuses (an operation is going).
inline bool ChangeProfile(TSyncEngine &Engine, const std::function<void(THomeProfile &)> &Change)
{
    const THomeProfile *Current = Engine.CurProfile();
    std::unique_ptr<THomeProfile> Profile(Current ? THomeProfile::Clone(*Current, Current->Name) : new THomeProfile);
    Change(*Profile);
    return Engine.SetProfile(std::move(Profile));
}

// Moves Node into the engine's file list (built by a test, not by a scan).
inline bool AddFile(TSyncEngine &Engine, TFileNode *Node)
{
    TFileList Files;
    Files.Add(Node);
    return Engine.AddFiles(Files);
}

// Holds the engine in the state of a comparison or run in progress, through
// the same guard the operations use; End (or the destructor) goes back to Idle.
class TOperationInProgress {
public:
    explicit TOperationInProgress(TSyncEngine &Engine)
    {
        FGuard.emplace(Engine);
        FGuard->Enter();
    }
    void End() { FGuard.reset(); }

private:
    std::optional<SyncEngineOperation::TGuard> FGuard;
};
