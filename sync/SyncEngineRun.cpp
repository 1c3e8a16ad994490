// The transfer run: DoIt, the local actions on the engine thread, the summary.
// The actions that need the server go to the operation's pool (RemoteRun.cpp).

#include "SyncEngine.h"

#include "ConnectionPool.h"
#include "KtxFtpClient.h"
#include "KtxLogger.h"
#include "KtxMisc.h"
#include "RecordSession.h"
#include "SshKeyFile.h"
#include "SyncEngineOperation.h"
#include "SyncEngineRunContext.h"
#include "SyncEngineTime.h"
#include "SyncView.h"
#include "TransferLocal.h"

#include <QLocale>

#include <algorithm>

using namespace Qt::StringLiterals;

bool TSyncEngine::Cancelled()
{
    FView.CheckCancel();
    return FCancelAction;
}

QString TSyncEngine::FilenameCase(const QString &Name) const
{
    return FCurProfile && FCurProfile->Lowercase ? QLocale().toLower(Name) : Name;
}

bool TSyncEngine::EnsurePassword()
{
    THomeProfile &Profile = *FCurProfile;
    switch (Profile.Login()) {
    case slAgent:
        return true;
    case slKeyFile:
        return EnsurePassphrase(Profile);
    case slPassword:
        break;
    }
    if (!Profile.Password.isEmpty())
        return true;
    const QString Password = FView.AskPassword(Profile.Name);
    if (Password.isEmpty())
        return false;
    Profile.Password = Password;
    return true;
}

bool TSyncEngine::EnsurePassphrase(THomeProfile &Profile)
{
    const QString File = u"\u201E"_s + Profile.KeyFile + u"\u201C"_s;
    TKeyFileState State = CheckSshKeyFile(Profile.KeyFile, Profile.Password);
    if (State == kfNeedsPassphrase) {
        const QString Passphrase = FView.AskPassword(Profile.Name);
        if (Passphrase.isEmpty())
            return false;
        State = CheckSshKeyFile(Profile.KeyFile, Passphrase);
        if (State == kfUsable)
            Profile.Password = Passphrase;
    }
    switch (State) {
    case kfUsable:
        return true;
    case kfWrongPassphrase:
        // A stored one too: asked for again next time, not tried on the server.
        Profile.Password.clear();
        FView.Notify(TNoticeKind::Warning, u"Verbindungsaufbau fehlgeschlagen"_s,
                     u"Die Passphrase öffnet die Schlüsseldatei "_s + File + u" nicht."_s);
        return false;
    default:
        FView.Notify(TNoticeKind::Warning, u"Verbindungsaufbau fehlgeschlagen"_s,
                     u"Die Schlüsseldatei "_s + File + u" lässt sich nicht lesen oder ist kein privater "
                                                        u"SSH-Schlüssel."_s);
        return false;
    }
}

bool TSyncEngine::NeedsServer(const TFileNode &Node)
{
    if (!Node.HasSafePaths() || Node.Unreadable)
        return false;
    switch (Node.Action) {
    case acPump:
        return !SyncEngineRun::IsUndecodable(Node.Path + Node.Filename);
    case acSuck:
    case acDeleteRemote:
        return true;
    default:
        return false;
    }
}

void TSyncEngine::DoIt(TFileAction DoOnly, bool ShowSummaryWhenOk)
{
    if (!CheckIdle("DoIt") || !FCurProfile)
        return;
    FLastRun = TRunOutcome();
    // Whatever the front end did in between: a list compared for other trees
    // would act on files it never saw.
    if (!FComparedFor.isEmpty() && PictureKey(*FCurProfile) != FComparedFor) {
        FView.Notify(TNoticeKind::Warning, QString(),
                     u"Die Liste gehört zu einem Vergleich mit anderen Profil-Einstellungen. Bitte vergleichen Sie "
                     u"neu."_s);
        return;
    }
    SyncEngineOperation::TProfileScope Lock(*this);
    if (!Lock.Ok() || !EnsurePassword())
        return;

    TRunContext Run;
    Run.DoOnly = DoOnly;
    bool NothingToDo = true;
    for (const TFileNode *Node : FFileList.Nodes<TFileNode>()) {
        if (Node->Action == acNone || (DoOnly != acNone && Node->Action != DoOnly))
            continue;
        NothingToDo = false;
        ++Run.Files;
        Run.Bytes += Node->Action == acPump ? Node->LocalSize : Node->Action == acSuck ? Node->RemoteSize : 0;
        Run.RemoteFiles += NeedsServer(*Node) ? 1 : 0;
    }
    // Leftovers alone are work too: nothing else would ever remove them.
    if (NothingToDo && !HasRemovableLeftovers()) {
        FView.Notify(TNoticeKind::Warning, QString(), u"Es gibt nichts zu tun."_s);
        return;
    }

    // A conflict nobody chose an action for keeps saying so.
    for (TFileNode *Node : FFileList.Nodes<TFileNode>()) {
        if (!Node->Conflict || Node->Action != acNone)
            Node->TransferResult.clear();
        Node->Outcome = TOutcomeKind::NotRun;
    }
    FView.ClearTransferResults();
    FLastRun.Started = true;

    if (CarryOut(Run))
        ReportRun(Run, ShowSummaryWhenOk);
}

bool TSyncEngine::CarryOut(TRunContext &Run)
{
    SyncEngineOperation::TGuard Guard(*this);
    Run.Logger = Guard.SetLogger(FView.MakeLogger());
    TCustomFtpClient &Ftp = Guard.Open(TClientRecipe(*FCurProfile, Run.Logger));
    Guard.Enter();
    FProgress.Start(Run.Bytes, Run.Files);
    FView.EnableControls();
    // A server that cannot be reached leaves the local side alone as well.
    if (Run.RemoteFiles > 0 && !Guard.Connect()) {
        const QString Why = Ftp.ConnectMsg();
        Guard.Leave();
        ClearProgress();
        FLastRun.ConnectFailed = true;
        FView.Notify(TNoticeKind::Warning, u"Verbindungs-Fehler"_s, Why);
        return false;
    }

    // Declared after the guard, so its last batch is written while the
    // logger still lives, on every way out.
    TRecordWriter Record(FRecordSession.Record(), Run.Logger);
    Run.Record = &Record;
    const std::vector<TRemoteJob> Remote = RunLocalActions(Run);
    // Never more connections than files: a run of one file needs one login.
    const int Count = int(std::min<size_t>(size_t(FCurProfile->Connections), Remote.size()));
    if (!Remote.empty())
        RunRemoteActions(*Guard.Pool(Count, true), Remote, Run);
    bool Online = Run.RemoteFiles > 0 && !Run.ConnectionGone;
    if (Run.RemoteFiles == 0 && !Cancelled() && !FPicture.Leftovers(true).empty())
        Online = Guard.Connect();
    RemoveLeftovers(Online ? &Ftp : nullptr, Run);
    RemoveEmptiedFolders(Online && Ftp.Connected() ? &Ftp : nullptr, Run.Logger);
    if (Run.RemoteFiles > 0 || Online) {
        try {
            Ftp.Disconnect();
        } catch (...) {
            // A connection that is already gone needs no goodbye.
        }
    }
    Record.Flush();
    FView.FitResultColumn();
    Guard.Leave();
    return true;
}

std::vector<TSyncEngine::TRemoteJob> TSyncEngine::RunLocalActions(TRunContext &Run)
{
    std::vector<TRemoteJob> Remote;
    int Row = 0;
    for (TFileNode *Node = FFileList.First<TFileNode>(); Node; Node = Node->Next<TFileNode>(), ++Row) {
        if (Cancelled())
            break;
        const TFileAction Action = Node->Action;
        if (Action == acNone || (Run.DoOnly != acNone && Action != Run.DoOnly))
            continue;
        if (NeedsServer(*Node)) {
            Remote.push_back({Node, Row});
            continue;
        }
        FView.ShowCurrentFilename(Node->Path + Node->Filename);
        Book(*Node, Action, Row, LocalAction(*Node, Run.Logger), Run);
        FView.ProcessEvents();
    }
    return Remote;
}

TJobOutcome TSyncEngine::LocalAction(const TFileNode &Node, TLogger *Logger) const
{
    const QString &LR = FFileList.LocalRoot;
    // Outside input (a listed name) must never reach beyond the roots.
    if (!Node.HasSafePaths())
        return TJobOutcome::Failure(u"Error: Pfad f\u00FChrt aus dem Stammordner hinaus"_s);
    // The comparison could not read this file or its folder on one side.
    if (Node.Unreadable)
        return TJobOutcome::Skip();
    try {
        switch (Node.Action) {
        case acPump:
            TLogger::Log(Logger, u"Dateiname ist kein gültiges UTF-8: "_s + Node.LocalPath(LR), ltError);
            return TJobOutcome::Failure(u"Error: Dateiname ist kein gültiges UTF-8"_s);
        case acDeleteLocal: {
            const QString P = Node.LocalPath(LR);
            TLogger::Log(Logger, u"Delete "_s + P, ltAction);
            if (TransferLocal::DeleteFile(LR, Node.Path, P))
                return TJobOutcome::Success();
            TLogger::Log(Logger, u"Löschen fehlgeschlagen: "_s + P, ltError);
            return TJobOutcome::Failure(u"Löschen fehlgeschlagen"_s);
        }
        case acTimeSync: {
            const QString P = Node.LocalPath(LR);
            if (!TransferLocal::FileExists(LR, Node.Path, P))
                return TJobOutcome::Failure(u"Datei existiert nicht"_s);
            TLogger::Log(Logger, u"TimeSync "_s + P + u" to "_s + SyncEngineTime::IsoText(Node.RemoteDate),
                         ltAction);
            TransferLocal::SetModifiedTime(P, Node.RemoteDate);
            return TJobOutcome::Success();
        }
        default:
            break;
        }
    } catch (const std::exception &E) {
        return TJobOutcome::Failure(ExceptionMessage(E));
    }
    return TJobOutcome::Skip();
}

void TSyncEngine::Book(TFileNode &Node, TFileAction Action, int Row, const TJobOutcome &Outcome, TRunContext &Run)
{
    if (Outcome.IsError())
        ++Run.Errors;
    Node.Outcome = Outcome.Kind;
    Node.TransferResult = Outcome.Text;
    FProgress.FileFinished();
    Run.Record->Book(Node, Action, FFileList.LocalRoot);
    if (!Node.TransferResult.isEmpty())
        FView.ShowTransferResult(Row, Node.TransferResult);
    ShowProgress();
}

namespace {

// Whether a leftover of ours can go: all but the old copy a cut replace moved
// aside while the file it belongs to is missing on the server, where it is
// the only copy, and another pair's part. Owner is the node of the file it
// belongs to, if any. A part of this pair is of no use to anyone: the pair's
// lock kept other runs out while the comparison listed it, and no later run
// makes a part of the same name.
bool Removable(const TComparisonPicture::TLeftover &Leftover, const TFileNode *Owner)
{
    if (Leftover.Foreign)
        return false;
    return !Leftover.Aside || (Owner && !Owner->FilenameRemote.isEmpty());
}

} // namespace

bool TSyncEngine::HasRemovableLeftovers()
{
    if (!FPicture.Leftovers(false).empty())
        return true;
    for (const TComparisonPicture::TLeftover &L : FPicture.Leftovers(true))
        if (Removable(L, FFileList.FindFile(L.Dir, L.Owner)))
            return true;
    return false;
}

void TSyncEngine::RemoveLeftovers(TCustomFtpClient *Ftp, TRunContext &Run)
{
    if (Cancelled())
        return;
    // A download makes a temporary file of its own: the ones found are never needed.
    const QString &LR = FFileList.LocalRoot;
    int Removed = 0;
    for (const TComparisonPicture::TLeftover &L : FPicture.Leftovers(false))
        Removed += TransferLocal::DeleteFile(LR, L.Dir, LR + L.Dir + L.Name) ? 1 : 0;
    if (Removed > 0)
        TLogger::Log(Run.Logger, u"Reste abgebrochener Downloads entfernt: "_s + QString::number(Removed), ltInfo);
    if (Ftp && Ftp->Connected())
        RemoveRemoteLeftovers(*Ftp, Run);
}

void TSyncEngine::RemoveRemoteLeftovers(TCustomFtpClient &Ftp, TRunContext &Run)
{
    int Parts = 0;
    int Asides = 0;
    for (const TComparisonPicture::TLeftover &L : FPicture.Leftovers(true)) {
        if (Cancelled() || !Ftp.Connected())
            break;
        const TFileNode *Owner = L.Owner.isEmpty() ? nullptr : FFileList.FindFile(L.Dir, L.Owner);
        const QString Path = FFileList.RemoteRoot + L.Dir + L.Name;
        if (L.Foreign) {
            TLogger::Log(Run.Logger, u"Temporärer Upload eines anderen Abgleichs bleibt: "_s + Path, ltInfo);
            continue;
        }
        if (!Removable(L, Owner)) {
            TLogger::Log(Run.Logger, u"Zur Seite gelegte alte Fassung bleibt, die Datei fehlt auf dem Server: "_s + Path,
                         ltWarning);
            continue;
        }
        try {
            if (Ftp.DeleteFile(Path))
                ++(L.Aside ? Asides : Parts);
        } catch (const std::exception &) {
            // Left for the next run.
        }
    }
    if (Parts > 0)
        TLogger::Log(Run.Logger, u"Reste abgebrochener Uploads auf dem Server entfernt: "_s + QString::number(Parts),
                     ltInfo);
    if (Asides > 0)
        TLogger::Log(Run.Logger,
                     u"Zur Seite gelegte alte Fassungen auf dem Server entfernt: "_s + QString::number(Asides), ltInfo);
}

void TSyncEngine::ReportRun(const TRunContext &Run, bool ShowSummaryWhenOk)
{
    FView.SetTitle(AppNameVersion());
    QString Summary;
    if (Run.Errors > 0)
        Summary = u"Übertragung mit "_s +
                  (Run.Errors == 1 ? u"1 Fehler"_s : QString::number(Run.Errors) + u" Fehlern"_s) +
                  u" abgeschlossen."_s;
    else if (!FCancelAction)
        Summary = u"Übertragung erfolgreich"_s;
    if (Run.ConnectionGone)
        Summary += u"\r\nDie Verbindung zum Server ist verloren; die übrigen Dateien wurden nicht bearbeitet."_s;
    if (FCancelAction)
        Summary += (Summary.isEmpty() ? QString() : u"\r\n"_s) + u"Übertragung durch Benutzer abgebrochen."_s;
    FLastRun.Errors = Run.Errors;
    FLastRun.Cancelled = FCancelAction;
    FLastRun.ConnectionLost = Run.ConnectionGone;
    FLastRun.Summary = Summary;
    if (ShowSummaryWhenOk || Run.Errors > 0 || FCancelAction || Run.ConnectionGone)
        FView.Notify(TNoticeKind::Information, QString(), Summary);
    else
        FView.Beep();
    ClearProgress();
}

void TSyncEngine::ShowProgress()
{
    // 4: figures exist only for a run in progress.
    if (const std::optional<TProgressFigures> Figures = FProgress.Figures()) {
        Q_ASSERT(FTransferRunning);
        if (const QString Current = FProgress.Current(); !Current.isEmpty())
            FView.ShowCurrentFilename(Current);
        FView.ShowProgress(*Figures);
    }
}

void TSyncEngine::ClearProgress()
{
    if (FTransferRunning)
        return;
    FProgress.Stop();
    FView.ClearProgress();
}
