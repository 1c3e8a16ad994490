#pragma once

// What became of one job of a comparison or a run. The engine branches on the
// kind; the text is only shown (grid, terminal, log).

#include <QString>

#include <utility>

enum class TOutcomeKind : quint8 {
    NotRun,         // no job has ended for it
    Ok,
    Failed,
    Cancelled,      // the user's cancel stopped it; no error
    ConnectionLost, // failed, and the connection went with it
    Skipped,        // nothing was tried (the comparison could not read it)
};

struct TJobOutcome {
    // A job that never said otherwise has failed: a listing that ends without
    // a result is not an empty folder.
    TOutcomeKind Kind = TOutcomeKind::Failed;
    QString Text;

    bool Ok() const { return Kind == TOutcomeKind::Ok; }
    // Failed or lost the connection: counts as an error of the run.
    bool IsError() const { return Kind == TOutcomeKind::Failed || Kind == TOutcomeKind::ConnectionLost; }

    static TJobOutcome Success() { return {TOutcomeKind::Ok, QStringLiteral("OK")}; }
    static TJobOutcome Failure(QString Text) { return {TOutcomeKind::Failed, std::move(Text)}; }
    static TJobOutcome Cancel() { return {TOutcomeKind::Cancelled, QStringLiteral("Abgebrochen")}; }
    static TJobOutcome Skip() { return {TOutcomeKind::Skipped, QString()}; }
};
