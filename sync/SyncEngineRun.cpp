// The transfer run: DoIt, its progress display and the actions per file.

#include "SyncEngine.h"

#include "KtxFtpClient.h"
#include "KtxLogger.h"
#include "KtxMisc.h"
#include "SyncEngineOperation.h"
#include "SyncEngineTime.h"
#include "SyncView.h"
#include "TransferLocal.h"

#include <QLocale>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace {
constexpr int MB_ICONWARNING = 48;
constexpr int MB_ICONINFORMATION = 64;
} // namespace

struct TSyncEngine::TRunContext {
    TCustomFtpClient *Ftp = nullptr;
    TLogger *Logger = nullptr;
    // Remote folders MkDir was tried for in this run (created or refused alike:
    // a refused folder usually exists, and asking again would not change that).
    QSet<QString> Folders;
    int Errors = 0;
    // The server refused to rename a finished temporary upload: upload in place.
    bool DirectUploads = false;
};

bool TSyncEngine::Cancelled()
{
    FView.CheckCancel();
    return CancelAction;
}

QString TSyncEngine::FilenameCase(const QString &Name) const
{
    return CurProfile && CurProfile->Lowercase ? QLocale().toLower(Name) : Name;
}

void TSyncEngine::DoIt(TFileAction DoOnly, bool ShowMsgBoxWhenOK)
{
    if (!SyncEngineOperation::AssertIdle(*this, "DoIt") || !CurProfile)
        return;
    LastRun = TRunOutcome();

    if (CurProfile->Password.isEmpty()) {
        const QString Password = FView.AskPassword(CurProfile->Name);
        if (Password.isEmpty())
            return;
        CurProfile->Password = Password;
    }

    // Survey: bytes of this run, whether there is anything to do, and whether
    // any action of the list needs the server.
    AllFileSize = 0;
    bool NothingToDo = true;
    bool NeedConnection = false;
    for (TFileNode *Node : FileList.Nodes<TFileNode>()) {
        const bool TakesPart = DoOnly == acNone || Node->Action == DoOnly;
        if (Node->Action == acPump && TakesPart)
            AllFileSize += Node->LocalSize;
        if (Node->Action == acSuck && TakesPart)
            AllFileSize += Node->RemoteSize;
        if (TakesPart && Node->Action != acNone)
            NothingToDo = false;
        if (ActionNeedsConnection[Node->Action])
            NeedConnection = true;
    }
    if (NothingToDo) {
        AllFileSize = 0;
        MsgBox(u"Es gibt nichts zu tun."_s, MB_ICONWARNING);
        return;
    }

    for (TFileNode *Node : FileList.Nodes<TFileNode>())
        Node->TransferResult.clear();
    FView.ClearTransferResults();
    LastRun.Started = true;

    TRunContext Run;
    {
        SyncEngineOperation::TGuard Guard(*this);
        Run.Logger = Guard.SetLogger(FView.MakeLogger());
        Run.Ftp = Guard.SetClient(CurProfile->MakeFtpClient(Run.Logger));
        Guard.Enter();
        FView.EnableControls();

        if (NeedConnection && !Run.Ftp->Connect(CurProfile->Server, CurProfile->User, CurProfile->Password)) {
            const QString Why = Run.Ftp->ConnectMsg();
            Guard.Leave();
            ClearProgress();
            LastRun.ConnectFailed = true;
            MsgBox2(u"Verbindungs-Fehler"_s, Why, MB_ICONWARNING);
            return;
        }

        AllXferred = 0;
        StartTime = SyncEngineTime::Now();
        int Index = 0;
        for (TFileNode *Node = FileList.First<TFileNode>(); Node; Node = Node->Next<TFileNode>(), ++Index) {
            if (Cancelled())
                break;
            const TFileAction Action = Node->Action;
            if ((DoOnly == acNone || Action == DoOnly) && Action != acNone) {
                FView.ShowCurrentFilename(Node->Path + Node->Filename);
                Node->TransferResult = RunAction(*Node, Run);
            }
            if (!Node->TransferResult.isEmpty())
                FView.ShowTransferResult(Index, Node->TransferResult);
        }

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
    QString Summary = Run.Errors == 0
                          ? u"Übertragung erfolgreich"_s
                          : u"Übertragung mit "_s +
                                (Run.Errors == 1 ? u"1 Fehler"_s : QString::number(Run.Errors) + u" Fehlern"_s) +
                                u" abgeschlossen."_s;
    if (CancelAction)
        Summary += u"\r\nÜbertragung durch Benutzer abgebrochen."_s;
    LastRun.Errors = Run.Errors;
    LastRun.Cancelled = CancelAction;
    LastRun.Summary = Summary;
    if (ShowMsgBoxWhenOK || Run.Errors > 0 || CancelAction)
        MsgBox(Summary, MB_ICONINFORMATION);
    else
        FView.Beep();
    ClearProgress();
}

QString TSyncEngine::RunAction(TFileNode &Node, TRunContext &Run)
{
    const QString &LR = FileList.LocalRoot;
    QString Result;
    // Outside input (a listed name) must never reach beyond the roots.
    if (!Node.HasSafePaths()) {
        ++Run.Errors;
        return u"Error: Pfad f\u00FChrt aus dem Stammordner hinaus"_s;
    }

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
            if (Run.Ftp->DeleteFile(Node.RemotePath(FileList.RemoteRoot)))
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
    CurFileSize = Node.LocalSize;
    ShowProgress(0);
    QString Result;
    try {
        TCustomFtpClient &Ftp = *Run.Ftp;
        if (!Node.Path.isEmpty() && Node.RemoteSize == 0) {
            QString P = FileList.RemoteRoot;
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

        const QString Target = FilenameCase(FileList.RemoteRoot + Node.Path + Node.Filename);
        TransferLocal::TReadFile Local(Node.LocalPath(FileList.LocalRoot));
        const TProgressProc2 Callback = [this](const QString &Action, qint32 Pos, qint32 Max, bool &Cancel) {
            Progress(Action, Pos, Max, Cancel);
        };
        auto Send = [&](const QString &Name) {
            Local.Device().seek(0);
            return Ftp.Upload(Local.Device(), Name, Callback);
        };

        bool Ok = false;
        if (Run.DirectUploads) {
            Ok = Send(Target);
        } else {
            // A cancelled or broken upload must not leave a truncated file under
            // the real name: its fresh time would make the next comparison
            // download it over the good local file.
            const QString Temp = Target + PartSuffix;
            if (!Send(Temp)) {
                const QString Why = Ftp.LastError();
                if (Ftp.Connected()) {
                    try {
                        Ftp.DeleteFile(Temp);
                    } catch (const std::exception &) {
                    }
                }
                ++Run.Errors;
                Result = u"Error: "_s + Why;
            } else if (Ftp.RenameFile(Temp, Target)) {
                Ok = true;
            } else {
                const QString Why = Ftp.LastError();
                try {
                    Ftp.DeleteFile(Temp);
                } catch (const std::exception &) {
                }
                Run.DirectUploads = true;
                TLogger::Log(Run.Logger,
                             u"Der Server benennt Dateien nicht um ("_s + Why +
                                 u"); die übrigen Dateien werden direkt unter ihrem Namen hochgeladen."_s,
                             ltWarning);
                if (Cancelled()) {
                    ++Run.Errors;
                    Result = u"Error: "_s;
                } else {
                    Ok = Send(Target);
                }
            }
        }
        if (Ok) {
            Node.FilenameRemote = FilenameCase(Node.Filename);
            Result = u"OK"_s;
        } else if (Result.isEmpty()) {
            ++Run.Errors;
            Result = u"Error: "_s + Ftp.LastError();
        }
    } catch (const std::exception &E) {
        ++Run.Errors;
        Result = ExceptionMessage(E);
    }
    ShowProgress(Node.LocalSize);
    AllXferred += Node.LocalSize;
    return Result;
}

QString TSyncEngine::Download(TFileNode &Node, TRunContext &Run)
{
    CurFileSize = Node.RemoteSize;
    ShowProgress(0);
    QString Result;
    try {
        const QString &LR = FileList.LocalRoot;
        TransferLocal::MakeFolders(LR, Node.Path);
        // The download goes to a temporary file beside the target, which
        // replaces the local file only when complete; on failure or cancel the
        // previous file stays as it was and the temporary file goes.
        TransferLocal::TReplaceFile Local(Node.LocalPath(LR));
        const TProgressProc2 Callback = [this](const QString &Action, qint32 Pos, qint32 Max, bool &Cancel) {
            Progress(Action, Pos, Max, Cancel);
        };
        if (Run.Ftp->Download(Node.RemotePath(FileList.RemoteRoot), Local.Device(), Callback)) {
            Local.Commit(Node.RemoteDate);
            Result = u"OK"_s;
        } else {
            ++Run.Errors;
            Result = u"Error: "_s + Run.Ftp->LastError();
        }
    } catch (const std::exception &E) {
        ++Run.Errors;
        Result = ExceptionMessage(E);
    }
    ShowProgress(Node.RemoteSize);
    AllXferred += Node.RemoteSize;
    return Result;
}

void TSyncEngine::Progress(const QString &Action, int CurrentPos, int MaxPos, bool &WannaCancel)
{
    Q_UNUSED(Action);
    qint64 Bytes = CurrentPos;
    // Files beyond 2 GiB report scaled positions; the run's totals stay exact.
    if (MaxPos > 0 && CurFileSize > std::numeric_limits<qint32>::max())
        Bytes = qint64(double(CurrentPos) * double(CurFileSize) / double(MaxPos));
    ShowProgress(Bytes);
    if (Cancelled())
        WannaCancel = true;
}

void TSyncEngine::ShowProgress(qint64 BytesTransferred)
{
    if (AllFileSize == 0)
        return;
    const qint64 Done = AllXferred + BytesTransferred;
    TProgressFigures Figures;
    Figures.CurrentPercent = CurFileSize > 0 ? int(std::clamp<qint64>(BytesTransferred * 100 / CurFileSize, 0, 100)) : 0;
    Figures.AllPercent = int(std::clamp<qint64>(Done * 100 / AllFileSize, 0, 100));
    Figures.Title = QString::number(Figures.AllPercent) + u" % Veldrun"_s;
    Figures.BytesText = CountText(Done) + u"  /  "_s + CountText(AllFileSize);
    const TDateTime Elapsed = SyncEngineTime::Now() - StartTime;
    Figures.ElapsedText = SyncEngineTime::ElapsedText(Elapsed);
    const double Seconds = Elapsed * 86400.0;
    const double Speed = Seconds > 0 ? double(Done) / 1024.0 / Seconds : 0.0;
    const QLocale Locale;
    Figures.SpeedText = (Speed >= 1000 ? Locale.toString(qint64(std::llround(Speed)))
                                       : Locale.toString(Speed, 'f', 1)) +
                        u" KByte/s"_s;
    FView.ShowProgress(Figures);
    FView.ProcessEvents();
}

void TSyncEngine::ClearProgress()
{
    AllFileSize = 0;
    FView.ClearProgress();
}
