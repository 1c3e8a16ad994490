// The transfer run: DoIt, its progress display and the actions per file.

#include "SyncEngine.h"

#include "FileTransfer.h"
#include "SyncEngineRunContext.h"

#include "KtxDateTime.h"
#include "KtxFiles.h"
#include "KtxFtpClient.h"
#include "KtxLogger.h"
#include "KtxMisc.h"
#include "ConnectionPool.h"
#include "SyncEngineOperation.h"
#include "SyncEngineTime.h"
#include "SyncView.h"
#include "TransferLocal.h"

#include <QLocale>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <cmath>
#include <limits>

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

void TSyncEngine::DoIt(TFileAction DoOnly, bool ShowMsgBoxWhenOK)
{
    if (!CheckIdle("DoIt") || !FCurProfile)
        return;
    FLastRun = TRunOutcome();
    SyncEngineOperation::TProfileScope Lock(*this);
    if (!Lock.Ok())
        return;

    if (FCurProfile->Password.isEmpty()) {
        const QString Password = FView.AskPassword(FCurProfile->Name);
        if (Password.isEmpty())
            return;
        FCurProfile->Password = Password;
    }

    // Survey: bytes of this run, whether there is anything to do, and whether
    // any action of the list needs the server.
    qint64 AllBytes = 0;
    qint64 AllFiles = 0;
    bool NothingToDo = true;
    bool NeedConnection = false;
    for (const TFileNode *Node : FFileList.Nodes<TFileNode>()) {
        const bool TakesPart = DoOnly == acNone || Node->Action == DoOnly;
        if (Node->Action == acPump && TakesPart)
            AllBytes += Node->LocalSize;
        if (Node->Action == acSuck && TakesPart)
            AllBytes += Node->RemoteSize;
        if (TakesPart && Node->Action != acNone) {
            NothingToDo = false;
            ++AllFiles;
        }
        if (ActionNeedsConnection[Node->Action])
            NeedConnection = true;
    }
    if (NothingToDo) {
        MsgBox(u"Es gibt nichts zu tun."_s, mbIconWarning);
        return;
    }

    // A conflict nobody chose an action for keeps saying so.
    for (TFileNode *Node : FFileList.Nodes<TFileNode>())
        if (!Node->Conflict || Node->Action != acNone)
            Node->TransferResult.clear();
    FView.ClearTransferResults();
    FLastRun.Started = true;

    TRunContext Run;
    {
        SyncEngineOperation::TGuard Guard(*this);
        Run.Logger = Guard.SetLogger(FView.MakeLogger());
        Run.Ftp = Guard.SetClient(MakeClient(Guard.ClientLogger()));
        Run.ClientLogger = Guard.ClientLogger();
        Guard.Enter();
        FAllFileSize = AllBytes;
        FFilesAll = AllFiles;
        FFilesDone = 0;
        FView.EnableControls();

        if (NeedConnection && !Run.Ftp->Connect(FCurProfile->Server, FCurProfile->User, FCurProfile->Password)) {
            const QString Why = Run.Ftp->ConnectMsg();
            Guard.Leave();
            ClearProgress();
            FLastRun.ConnectFailed = true;
            MsgBox2(u"Verbindungs-Fehler"_s, Why, mbIconWarning);
            return;
        }

        // Declared after the guard, so its last batch is written while the
        // logger still lives, on every way out.
        SyncEngineOperation::TRecordWriter Record(FRecord.get(), Run.Logger);
        Run.Record = &Record;
        FAllXferred = 0;
        FStartTime = SyncEngineTime::Now();
        FInFlight = 0;
        int Index = 0;
        if (NeedConnection && WantsParallelRun(DoOnly))
            RunParallel(DoOnly, Run);
        else
        for (TFileNode *Node = FFileList.First<TFileNode>(); Node; Node = Node->Next<TFileNode>(), ++Index) {
            if (Cancelled())
                break;
            const TFileAction Action = Node->Action;
            if ((DoOnly == acNone || Action == DoOnly) && Action != acNone) {
                Record.FlushIfDue();
                FView.ShowCurrentFilename(Node->Path + Node->Filename);
                Node->TransferResult = RunAction(*Node, Run);
                RecordFileResult(*Node, Action, Run);
            }
            if (!Node->TransferResult.isEmpty())
                FView.ShowTransferResult(Index, Node->TransferResult);
            if (ActionNeedsConnection[Action] && !Node->TransferResult.isEmpty() && Node->TransferResult != u"OK"_s &&
                !FCancelAction &&
                ConnectionIsGone(*Run.Ftp) && !Reconnect(Run))
                break;
        }

        Record.Flush();
        Run.Record = nullptr;
        FView.FitResultColumn();
        Guard.Leave();
        if (NeedConnection) {
            try {
                Run.Ftp->Disconnect();
            } catch (...) {
                // A connection that is already gone needs no goodbye.
            }
        }
    }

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
    if (ShowMsgBoxWhenOK || Run.Errors > 0 || FCancelAction || Run.ConnectionGone)
        MsgBox(Summary, mbIconInformation);
    else
        FView.Beep();
    ClearProgress();
}

bool TSyncEngine::ConnectionIsGone(const TCustomFtpClient &Ftp)
{
    return Ftp.ConnectionLost() || !Ftp.Connected();
}

bool TSyncEngine::Reconnect(TRunContext &Run)
{
    // Timing out file by file on a dead link would take minutes per file:
    // one new connection, and when that goes too, the run ends here.
    if (!Run.Reconnected && !Cancelled()) {
        Run.Reconnected = true;
        TLogger::Log(Run.Logger, u"Verbindung zum Server verloren; neuer Verbindungsaufbau"_s, ltWarning);
        try {
            Run.Ftp->Disconnect();
        } catch (...) {
            // The link is gone already; the Connect below reports what matters.
        }
        if (Run.Ftp->Connect(FCurProfile->Server, FCurProfile->User, FCurProfile->Password))
            return true;
        TLogger::Log(Run.Logger, Run.Ftp->ConnectMsg(), ltError);
    }
    if (Cancelled())
        return false;
    Run.ConnectionGone = true;
    TLogger::Log(Run.Logger, u"Die Verbindung zum Server ist verloren; die übrigen Dateien bleiben unbearbeitet."_s,
                 ltError);
    return false;
}

QString TSyncEngine::RunAction(TFileNode &Node, TRunContext &Run)
{
    const QString &LR = FFileList.LocalRoot;
    QString Result;
    // Outside input (a listed name) must never reach beyond the roots.
    if (!Node.HasSafePaths()) {
        ++Run.Errors;
        return u"Error: Pfad f\u00FChrt aus dem Stammordner hinaus"_s;
    }
    // The comparison could not read this file or its folder on one side.
    if (Node.Unreadable)
        return QString();

    try {
        switch (Node.Action) {
        case acPump:
            return Upload(Node, Run);
        case acSuck:
            return Download(Node, Run);
        case acDeleteLocal: {
            const QString P = Node.LocalPath(LR);
            TLogger::Log(Run.Logger, u"Delete "_s + P, ltAction);
            if (TransferLocal::DeleteFile(LR, Node.Path, P))
                return u"OK"_s;
            TLogger::Log(Run.Logger, u"Löschen fehlgeschlagen: "_s + P, ltError);
            ++Run.Errors;
            return u"Löschen fehlgeschlagen"_s;
        }
        case acDeleteRemote:
            if (Run.Ftp->DeleteFile(Node.RemotePath(FFileList.RemoteRoot)))
                return u"OK"_s;
            ++Run.Errors;
            return u"Error: "_s + Run.Ftp->LastError();
        case acTimeSync: {
            const QString P = Node.LocalPath(LR);
            if (!TransferLocal::FileExists(LR, Node.Path, P)) {
                ++Run.Errors;
                return u"Datei existiert nicht"_s;
            }
            TLogger::Log(Run.Logger, u"TimeSync "_s + P + u" to "_s + SyncEngineTime::IsoText(Node.RemoteDate),
                         ltAction);
            TransferLocal::SetModifiedTime(P, Node.RemoteDate);
            return u"OK"_s;
        }
        case acNone:
            break;
        }
    } catch (const std::exception &E) {
        ++Run.Errors;
        Result = ExceptionMessage(E);
    }
    return Result;
}

QString TSyncEngine::Upload(TFileNode &Node, TRunContext &Run)
{
    if (SyncEngineRun::IsUndecodable(Node.Path + Node.Filename)) {
        ++Run.Errors;
        TLogger::Log(Run.Logger, u"Dateiname ist kein gültiges UTF-8: "_s + Node.LocalPath(FFileList.LocalRoot),
                     ltError);
        return u"Error: Dateiname ist kein gültiges UTF-8"_s;
    }
    BeginFile(Node.LocalSize);
    MakeRemoteFolders(Node, *Run.Ftp, Run);
    FileTransfer::TUpload Job = UploadJob(Node, Run);
    const TProgressProc2 Callback = [this](const QString &Action, qint32 Pos, qint32 Max, bool &Cancel) {
        Progress(Action, Pos, Max, Cancel);
    };
    const FileTransfer::TOutcome Out = FileTransfer::Upload(
        *Run.Ftp, Job, Run.Logger, Callback, [this] { return Cancelled(); },
        [&](const QString &Why) { DirectUploadsFromNow(Why, Run); });
    UploadDone(Node, Out);
    return EndFile(Out.Ok, Out.Result, Run);
}

void TSyncEngine::MakeRemoteFolders(const TFileNode &Node, TCustomFtpClient &Ftp, TRunContext &Run)
{
    if (Node.Path.isEmpty() || Node.RemoteSize != 0)
        return;
    QString P = FFileList.RemoteRoot;
    const QStringList Parts = Node.Path.split(u'/', Qt::SkipEmptyParts);
    for (const QString &Part : Parts) {
        P = FilenameCase(P + Part + u'/');
        if (Run.Folders.contains(P))
            continue;
        Run.Folders.insert(P);
        try {
            Ftp.MkDir(P);
        } catch (const std::exception &) {
            // Usually the folder exists already.
        }
    }
}

FileTransfer::TUpload TSyncEngine::UploadJob(const TFileNode &Node, const TRunContext &Run) const
{
    FileTransfer::TUpload Job;
    Job.LocalPath = Node.LocalPath(FFileList.LocalRoot);
    Job.Target = FilenameCase(FFileList.RemoteRoot + Node.Path + Node.Filename);
    Job.DirectUploads = Run.DirectUploads;
    Job.PartLeftover = Node.RemotePartLeftover;
    return Job;
}

void TSyncEngine::DirectUploadsFromNow(const QString &Why, TRunContext &Run)
{
    if (Run.DirectUploads)
        return;
    Run.DirectUploads = true;
    TLogger::Log(Run.Logger,
                 u"Der Server benennt Dateien nicht um ("_s + Why +
                     u"); die übrigen Dateien werden direkt unter ihrem Namen hochgeladen."_s,
                 ltWarning);
}

void TSyncEngine::UploadDone(TFileNode &Node, const FileTransfer::TOutcome &Out)
{
    if (!Out.Ok)
        return;
    Node.FilenameRemote = FilenameCase(Node.Filename);
    Node.RemotePartLeftover = false;
}

void TSyncEngine::BeginFile(qint64 Size)
{
    FCurFileSize = Size;
    FCurFileMoved = 0;
    ShowProgress(0);
}

QString TSyncEngine::EndFile(bool Ok, QString Result, TRunContext &Run)
{
    // The bars show what really arrived: a failed or cancelled file adds only
    // the bytes it moved.
    const qint64 Moved = Ok ? FCurFileSize : std::min(FCurFileMoved, FCurFileSize);
    ShowProgress(Moved);
    FAllXferred += Moved;
    if (Ok)
        return Result;
    if (Cancelled())
        return u"Abgebrochen"_s;
    ++Run.Errors;
    return Result;
}

QString TSyncEngine::Download(TFileNode &Node, TRunContext &Run)
{
    BeginFile(Node.RemoteSize);
    const TProgressProc2 Callback = [this](const QString &Action, qint32 Pos, qint32 Max, bool &Cancel) {
        Progress(Action, Pos, Max, Cancel);
    };
    const FileTransfer::TOutcome Out = FileTransfer::Download(*Run.Ftp, DownloadJob(Node), Run.Logger, Callback);
    return EndFile(Out.Ok, Out.Result, Run);
}

FileTransfer::TDownload TSyncEngine::DownloadJob(const TFileNode &Node) const
{
    FileTransfer::TDownload Job;
    Job.LocalRoot = FFileList.LocalRoot;
    Job.Path = Node.Path;
    Job.LocalPath = Node.LocalPath(FFileList.LocalRoot);
    Job.RemotePath = Node.RemotePath(FFileList.RemoteRoot);
    Job.RemoteDate = Node.RemoteDate;
    Job.Shown = Node.Path + Node.Filename;
    return Job;
}

void TSyncEngine::Progress(const QString &Action, int CurrentPos, int MaxPos, bool &WannaCancel)
{
    Q_UNUSED(Action);
    qint64 Bytes = CurrentPos;
    // Files beyond 2 GiB report scaled positions; the run's totals stay exact.
    if (MaxPos > 0 && FCurFileSize > std::numeric_limits<qint32>::max())
        Bytes = qint64(double(CurrentPos) * double(FCurFileSize) / double(MaxPos));
    FCurFileMoved = std::max(FCurFileMoved, Bytes);
    ShowProgress(Bytes);
    if (Cancelled())
        WannaCancel = true;
}

void TSyncEngine::FileFinished()
{
    ++FFilesDone;
    FCurFileSize = 0;
    ShowProgress(0, false);
}

void TSyncEngine::ShowProgress(qint64 BytesTransferred, bool Pump)
{
    // 4: figures exist only for a run in progress.
    if (FAllFileSize == 0 && FFilesAll == 0)
        return;
    Q_ASSERT(FTransferRunning);
    const qint64 Done = FAllXferred + FInFlight + BytesTransferred;
    TProgressFigures Figures;
    Figures.CurrentPercent = FCurFileSize > 0 ? int(std::clamp<qint64>(BytesTransferred * 100 / FCurFileSize, 0, 100)) : 0;
    // Files and bytes count half each, so neither 2,000 small files nor one
    // big one make the bar run ahead of the time the run takes.
    const double FilesPart = FFilesAll > 0 ? double(FFilesDone) / double(FFilesAll) : 1.0;
    const double BytesPart = FAllFileSize > 0 ? double(std::min(Done, FAllFileSize)) / double(FAllFileSize) : FilesPart;
    const double Part = std::clamp((FilesPart + BytesPart) / 2.0, 0.0, 1.0);
    Figures.AllPercent = int(Part * 100.0);
    Figures.Title = QString::number(Figures.AllPercent) + u" % Veldrun"_s;
    Figures.BytesText = CountText(Done) + u"  /  "_s + CountText(FAllFileSize);
    Figures.FilesText = u"Datei "_s + QString::number(std::min(FFilesDone + 1, FFilesAll)) + u" von "_s +
                        QString::number(FFilesAll);
    const TDateTime Elapsed = SyncEngineTime::Now() - FStartTime;
    Figures.ElapsedText = SyncEngineTime::ElapsedText(Elapsed);
    // An estimate from the first seconds or percent jumps about; none until then.
    if (Elapsed * 86400.0 >= 5.0 && Part >= 0.05 && Part < 1.0)
        Figures.LeftText = SyncEngineTime::ElapsedText(Elapsed * (1.0 - Part) / Part);
    const double Seconds = Elapsed * 86400.0;
    const double Speed = Seconds > 0 ? double(Done) / 1024.0 / Seconds : 0.0;
    const QLocale Locale;
    Figures.SpeedText = (Speed >= 1000 ? Locale.toString(qint64(std::llround(Speed)))
                                       : Locale.toString(Speed, 'f', 1)) +
                        u" KByte/s"_s;
    FView.ShowProgress(Figures);
    if (Pump)
        FView.ProcessEvents();
}

void TSyncEngine::ClearProgress()
{
    if (FTransferRunning)
        return;
    FAllFileSize = 0;
    FFilesAll = 0;
    FView.ClearProgress();
}
