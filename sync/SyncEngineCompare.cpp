// The comparison run: DoComparison and CompareDirectories, and the logger of
// one operation.

#include "SyncEngine.h"

#include "KtxFileLogger.h"
#include "KtxFtpClient.h"
#include "KtxLogger.h"
#include "KtxMisc.h"
#include "ConnectionPool.h"
#include "SyncEngineOperation.h"
#include "SyncView.h"

#include <limits>

using namespace Qt::StringLiterals;

void TSyncEngine::DoComparison(bool Automagic)
{
    if (!CheckIdle("DoComparison") || !FCurProfile)
        return;
    FLastCompareOk = false;
    FLastCompareActive = 0;
    FLastRun = TRunOutcome();
    FUnreadableFolders.clear();
    FLastLockRefused = false;

    if (FCurProfile->MakesNoSense()) {
        MsgBox(u"Dem aktuellen Profil fehlen wichtige Angaben. Bitte prüfen Sie die Profil-Einstellungen."_s,
               mbIconWarning);
        FView.EditProfile();
        return;
    }

    // Held across the comparison and the automatic run, so nothing changes
    // the profile's files between the two.
    SyncEngineOperation::TProfileScope Lock(*this);
    if (!Lock.Ok())
        return;
    const bool Ok = CompareDirectories();
    qint64 Active = 0;
    qint64 Conflicts = 0;
    if (Ok) {
        const TSyncStatistics Stats = Statistics();
        FView.ShowStatistics(Stats);
        Active = Stats.Active();
        Conflicts = Stats.Conflicts;
        if (Active > 0 || Conflicts > 0) {
            FFileList.SortBy = sbAction;
            FFileList.SortDesc = true;
        } else {
            FFileList.SortBy = sbFilename;
            FFileList.SortDesc = false;
        }
        FFileList.Sort();
    }
    FLastCompareOk = Ok;
    FLastCompareActive = int(qMin<qint64>(Active, std::numeric_limits<int>::max()));

    FView.DisplayFileList(true);
    FView.SetTitle(AppNameVersion());

    if (!Ok)
        return;
    if (!FUnreadableFolders.isEmpty())
        ReportUnreadable();
    // Only the user can settle a conflict: it is never passed over silently.
    if (Active == 0 && Conflicts > 0) {
        MsgBox2(u"Konflikte"_s, ConflictText(Conflicts), mbIconWarning);
    } else if (Automagic) {
        if (Active == 0) {
            FView.Beep();
        } else {
            // Nobody has looked at this proposal: a run that would wipe out
            // much of one side asks first.
            const QString Counts = DeletionGuardText();
            if (!Counts.isEmpty() && !FView.ConfirmMassDeletion(Counts)) {
                FLastRun.GuardTripped = true;
                return;
            }
            DoIt(acNone, false);
        }
    } else if (Active == 0 && FUnreadableFolders.isEmpty()) {
        MsgBox(u"Alle Dateien sind synchron."_s, mbIconInformation);
    }
}

QString TSyncEngine::ConflictText(qint64 Conflicts)
{
    return (Conflicts == 1 ? u"1 Datei wurde"_s : QString::number(Conflicts) + u" Dateien wurden"_s) +
           u" seit dem letzten Abgleich auf beiden Seiten geändert, oder auf einer Seite gelöscht und auf der "
           u"anderen geändert. Veldrun lässt beide Fassungen unberührt; wählen Sie die Aktion in der Liste."_s;
}

void TSyncEngine::ReportUnreadable()
{
    constexpr int Shown = 10;
    QString Text = u"Für Dateien in diesen Ordnern wird nichts vorgeschlagen und nichts ausgeführt:"_s;
    for (int I = 0; I < FUnreadableFolders.size() && I < Shown; ++I)
        Text += u"\r\n"_s + FUnreadableFolders[I];
    if (FUnreadableFolders.size() > Shown)
        Text += u"\r\n\u2026 und "_s + QString::number(FUnreadableFolders.size() - Shown) + u" weitere"_s;
    MsgBox2(u"Nicht alle Ordner konnten gelesen werden"_s, Text, mbIconWarning);
}

QString TSyncEngine::DeletionGuardText() const
{
    qint64 Local = 0;
    qint64 Remote = 0;
    for (const TFileNode *Node : FFileList.Nodes<TFileNode>()) {
        Local += Node->Action == acDeleteLocal ? 1 : 0;
        Remote += Node->Action == acDeleteRemote ? 1 : 0;
    }
    if (Local + Remote == 0)
        return QString();
    const TSyncStatistics Stats = Statistics();
    if (FMaxDelete >= 0) {
        if (Local + Remote <= FMaxDelete)
            return QString();
        return u"Der Lauf würde "_s + QString::number(Local + Remote) + u" Dateien löschen (auf dem Server "_s +
               QString::number(Remote) + u", lokal "_s + QString::number(Local) + u"), mehr als die erlaubten "_s +
               QString::number(FMaxDelete) + u" (--max-delete)."_s;
    }
    // More than half of a side, and not just a handful of files.
    auto Trips = [](qint64 Deleted, qint64 Files) { return Deleted >= MassDeletionMinimum && Deleted * 2 > Files; };
    QStringList Sides;
    if (Trips(Remote, Stats.RemoteFiles))
        Sides << u"auf dem Server "_s + QString::number(Remote) + u" von "_s + QString::number(Stats.RemoteFiles) +
                     u" Dateien"_s;
    if (Trips(Local, Stats.LocalFiles))
        Sides << u"lokal "_s + QString::number(Local) + u" von "_s + QString::number(Stats.LocalFiles) +
                     u" Dateien"_s;
    if (Sides.isEmpty())
        return QString();
    return u"Der Lauf würde "_s + Sides.join(u" und "_s) + u" löschen."_s;
}

bool TSyncEngine::CompareDirectories()
{
    if (!CheckIdle("CompareDirectories") || !FCurProfile)
        return false;
    THomeProfile &Profile = *FCurProfile;

    // A local root that is not there is not an empty tree: compared against
    // it, every server file would look deleted. Nothing is proposed then.
    // Everything the last comparison knew goes before a new one starts.
    auto ClearPicture = [this] {
        FView.ClearStats();
        FFileList.Clear();
        FUnreadable.clear();
        FUnreadableFolders.clear();
        FLocalSkipped.clear();
        FRecord.reset();
    };
    auto Refuse = [&](const QString &Why) {
        ClearPicture();
        FView.ShowEmptyFileList();
        MsgBox2(u"Vergleich nicht möglich"_s, Why, mbIconWarning);
        return false;
    };
    if (const QString Why = LocalRootProblem(Profile.LocalRoot); !Why.isEmpty())
        return Refuse(Why);
    SyncEngineOperation::TProfileScope Lock(*this);
    if (!Lock.Ok())
        return false;

    if (Profile.Password.isEmpty()) {
        const QString Password = FView.AskPassword(Profile.Name);
        if (Password.isEmpty())
            return false;
        Profile.Password = Password;
    }

    bool Result = true;
    ClearPicture();
    FRemoteLeftovers = 0;
    FFileList.LocalRoot = Profile.LocalRoot;
    if (!FFileList.LocalRoot.endsWith(u'/'))
        FFileList.LocalRoot += u'/';
    FFileList.RemoteRoot = Profile.RemoteRoot;
    if (!FFileList.RemoteRoot.isEmpty() && !FFileList.RemoteRoot.endsWith(u'/'))
        FFileList.RemoteRoot += u'/';

    FView.ClearLog();
    FView.ShowEmptyFileList();

    QString Refusal;
    {
        SyncEngineOperation::TGuard Guard(*this);
        Guard.Enter();
        TLogger *Logger = Guard.SetLogger(FView.MakeLogger());
        TCustomFtpClient *Ftp = Guard.SetClient(MakeClient(Guard.ClientLogger()));

        if (!Ftp->Connect(Profile.Server, Profile.User, Profile.Password)) {
            const QString Why = Ftp->ConnectMsg();
            Guard.Release();
            Guard.Leave();
            FFileList.Clear();
            if (Cancelled())
                return false;
            MsgBox2(u"Verbindungsaufbau fehlgeschlagen"_s, Why, mbIconWarning);
            return false;
        }

        // Every command works with the absolute folder: an empty root is the
        // login folder, a relative one lies below it.
        try {
            FFileList.RemoteRoot = Ftp->ResolveRemoteRoot(Profile.RemoteRoot);
        } catch (const std::exception &E) {
            Refusal = u"Der Remote-Stammordner \u201E"_s + Profile.RemoteRoot + u"\u201C kann nicht bestimmt werden ("_s +
                      ExceptionMessage(E) + u")."_s;
        }

        TLogger::Log(Logger, u"Lokale Ordner lesen"_s, ltAction);
        QString LocalError;
        if (Refusal.isEmpty() && !ScanLocalFiles(FFileList.LocalRoot, QString(), Logger, &LocalError))
            Refusal = u"Der lokale Stammordner \u201E"_s + FFileList.LocalRoot + u"\u201C kann nicht gelesen werden ("_s +
                      LocalError + u")."_s;
        FView.EnableControls();

        double Offset = 0;
        if (Refusal.isEmpty() && !Cancelled() && !Profile.TestFilename.isEmpty()) {
            TLogger::Log(Logger, u"Uhren-Vergleich"_s, ltAction);
            Offset = CalcTimeSlip(*Ftp, Logger);
        }
        FView.ShowTimeSlip(TimeSlipText(Offset));

        if (Refusal.isEmpty()) {
            TLogger::Log(Logger, u"Remote-Ordner werden gelesen"_s, ltAction);
            try {
                FScanConnectionLost = false;
                if (Profile.Connections > 1)
                    LoadRemoteFilesParallel(FFileList.RemoteRoot, *Ftp, *Guard.ClientLogger(), Logger, Offset);
                else
                    LoadRemoteFiles(FFileList.RemoteRoot, QString(), *Ftp, Logger, Offset);
            } catch (const std::exception &E) {
                const QString Root = FFileList.RemoteRoot.isEmpty() ? u"/"_s : FFileList.RemoteRoot;
                const QString Reason = u" ("_s + ExceptionMessage(E) + u")."_s;
                if (FScanConnectionLost || Ftp->ConnectionLost() || !Ftp->Connected())
                    Refusal = u"Die Verbindung zum Server ist beim Lesen der Remote-Ordner abgebrochen"_s + Reason;
                else
                    Refusal = u"Der Remote-Stammordner \u201E"_s + Root + u"\u201C kann nicht gelesen werden"_s + Reason;
            }
            if (FRemoteLeftovers > 0)
                TLogger::Log(Logger,
                             QString::number(FRemoteLeftovers) +
                                 u" Reste abgebrochener Uploads (*"_s + PartSuffix +
                                 u") auf dem Server; sie werden nicht als Dateien gezeigt und beim nächsten Upload der Datei entfernt."_s,
                             ltInfo);
        }

        // Both roots were read: the files the record knows can be held
        // against it. A root that could not be read never gets here, so it
        // never reads as "everything deleted".
        if (Refusal.isEmpty() && !Cancelled())
            OpenRecord(Logger);

        TLogger::Log(Logger, u"FTP-Verbindung trennen"_s, ltAction);
        try {
            Ftp->Disconnect();
        } catch (const std::exception &) {
            // A connection that is already gone needs no goodbye.
        }
        Guard.Release();
        Guard.Leave();
    }

    FView.ShowCurrentFilename(u"\u2014"_s);
    if (Cancelled()) {
        FFileList.Clear();
        Result = false;
    } else if (!Refusal.isEmpty()) {
        FView.EnableControls();
        return Refuse(Refusal);
    }
    FView.EnableControls();
    if (Result) {
        ProposeActions();
        SaveComparisonRecord();
    } else {
        FRecord.reset();
        FFileList.Clear();
    }
    return Result;
}

std::unique_ptr<TCustomFtpClient> TSyncEngine::MakeClient(TLogger *Logger)
{
    std::unique_ptr<TCustomFtpClient> Ftp = FCurProfile->MakeFtpClient(Logger);
    // Asked by the client in every blocking wait, so a cancel is honoured
    // even on a link where nothing moves.
    Ftp->SetCancelCheck([this] { return Cancelled(); });
    return Ftp;
}

std::unique_ptr<TOperationLogger> TSyncEngine::BuildOperationLogger(std::unique_ptr<TLogger> PaneLogger,
                                                                    bool FileLogOn)
{
    auto Multi = std::make_unique<TOperationLogger>();
    Multi->AddLogger(PaneLogger.release());
    if (FileLogOn)
        Multi->FFileLogger =
            Multi->AddLogger(new TFileLogger(SettingsFolder() + u"FTP-Protokoll.txt"_s, false, 65001));
    return Multi;
}

bool TSyncView::ConfirmMassDeletion(const QString &Counts)
{
    return MsgBox2(u"Löschschutz"_s,
                   Counts + u"\r\n\r\nTrotzdem ausführen? Mit \u201ENein\u201C bleibt der Vorschlag in der Liste "
                            u"stehen, ohne dass etwas ausgeführt wird."_s,
                   mbYesNo | mbIconWarning | mbDefButton2) == idYes;
}
