// The comparison run: DoComparison and CompareDirectories, and the logger of
// one operation.

#include "SyncEngine.h"

#include "KtxFileLogger.h"
#include "KtxFtpClient.h"
#include "KtxLogger.h"
#include "KtxMisc.h"
#include "ConnectionPool.h"
#include "PartNames.h"
#include "RecordSession.h"
#include "SyncEngineOperation.h"
#include "SyncView.h"

#include <limits>
#include <optional>

using namespace Qt::StringLiterals;

void TSyncEngine::DoComparison(bool Automagic)
{
    if (!CheckIdle("DoComparison") || !FCurProfile)
        return;
    FLastCompareOk = false;
    FLastCompareActive = 0;
    FLastRun = TRunOutcome();
    FLastLockRefused = false;

    if (FCurProfile->MakesNoSense()) {
        FView.Notify(TNoticeKind::Warning, QString(),
                     u"Dem aktuellen Profil fehlen wichtige Angaben. Bitte prüfen Sie die Profil-Einstellungen."_s);
        FView.EditProfile();
        return;
    }

    // Held across the comparison and the automatic run, so nothing changes
    // the profile's files between the two.
    SyncEngineOperation::TProfileScope Lock(*this);
    if (!Lock.Ok())
        return;
    bool Ok = CompareDirectories();
    // Asked before anything is shown or run, so the list shows the answer.
    bool Emptied = false;
    if (Ok && !FEmptiedText.isEmpty()) {
        if (FView.ConfirmEmptiedSide(FEmptiedText))
            ReleaseHeldDeletions();
        else
            Emptied = true;
    }
    Ok = Ok && FView.SettleConflicts();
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
    // An emptied side stops an automatic run whole: what else it would do
    // rests on a picture that may be wrong.
    if (Automagic && Emptied) {
        FLastRun.GuardTripped = true;
        return;
    }
    if (FPicture.HasUnreadable())
        FView.Notify(TNoticeKind::Warning, u"Nicht alle Ordner konnten gelesen werden"_s,
                     FPicture.UnreadableReport());
    // Without its record nothing tells a change from a deletion on the other
    // side: no run starts by itself.
    if (!RecordProblem().isEmpty()) {
        FView.Notify(TNoticeKind::Warning, u"Sync-Gedächtnis nicht verwendbar"_s, RecordProblem());
        FLastRun.RecordUnusable = Automagic;
        return;
    }
    // Only the user can settle a conflict: it is never passed over silently.
    if (Active == 0 && Conflicts > 0) {
        FView.Notify(TNoticeKind::Warning, u"Konflikte"_s, ConflictText(Conflicts));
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
    } else if (Active == 0 && !FPicture.HasUnreadable()) {
        FView.Notify(TNoticeKind::Information, QString(), u"Alle Dateien sind synchron."_s);
    }
}

QString TSyncEngine::ConflictText(qint64 Conflicts)
{
    return (Conflicts == 1 ? u"1 Datei wurde"_s : QString::number(Conflicts) + u" Dateien wurden"_s) +
           u" seit dem letzten Abgleich auf beiden Seiten geändert, oder auf einer Seite gelöscht und auf der "
           u"anderen geändert. Veldrun lässt beide Fassungen unberührt; wählen Sie die Aktion in der Liste."_s;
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
    if (const QString Why = LocalRootProblem(Profile.LocalRoot); !Why.isEmpty())
        return RefuseComparison(Why);
    SyncEngineOperation::TProfileScope Lock(*this);
    if (!Lock.Ok() || !EnsurePassword())
        return false;

    // Everything the last comparison knew goes before a new one starts.
    ClearPicture();
    FFileList.LocalRoot = Profile.LocalRoot;
    if (!FFileList.LocalRoot.endsWith(u'/'))
        FFileList.LocalRoot += u'/';
    FFileList.RemoteRoot = Profile.RemoteRoot;
    if (!FFileList.RemoteRoot.isEmpty() && !FFileList.RemoteRoot.endsWith(u'/'))
        FFileList.RemoteRoot += u'/';
    FView.ClearLog();
    FView.ShowEmptyFileList();

    const std::optional<QString> Refusal = ScanBothSides(Profile);
    FView.ShowCurrentFilename(u"\u2014"_s);
    FView.EnableControls();
    if (!Refusal || Cancelled()) {
        FRecordSession.Close();
        FFileList.Clear();
        FHeldDeletions.clear();
        FEmptiedText.clear();
        return false;
    }
    if (!Refusal->isEmpty())
        return RefuseComparison(*Refusal);
    FComparedFor = PictureKey(Profile);
    ProposeActions();
    HoldTypeClashes();
    HoldDeletionsOfEmptiedSides();
    QString Why;
    if (!FRecordSession.Save(FCurProfile.get(), FPicture, Why)) {
        // The operation's logger is gone by now; the warning gets one of its own.
        const std::unique_ptr<TOperationLogger> Logger = FView.MakeLogger();
        TLogger::Log(Logger.get(), u"Sync-Gedächtnis kann nicht geschrieben werden: "_s + Why, ltWarning);
    }
    return true;
}

void TSyncEngine::ClearPicture()
{
    FView.ClearStats();
    FHeldDeletions.clear();
    FEmptiedText.clear();
    FFileList.Clear();
    FPicture.Clear();
    FComparedFor.clear();
    FRecordSession.Close();
}

bool TSyncEngine::RefuseComparison(const QString &Why)
{
    ClearPicture();
    FView.ShowEmptyFileList();
    FView.Notify(TNoticeKind::Warning, u"Vergleich nicht möglich"_s, Why);
    return false;
}

std::optional<QString> TSyncEngine::ScanBothSides(THomeProfile &Profile)
{
    SyncEngineOperation::TGuard Guard(*this);
    Guard.Enter();
    TLogger *Logger = Guard.SetLogger(FView.MakeLogger());
    TCustomFtpClient &Ftp = Guard.Open(TClientRecipe(Profile, Logger));
    if (!Guard.Connect()) {
        const QString Why = Ftp.ConnectMsg();
        Guard.Release();
        Guard.Leave();
        if (!Cancelled())
            FView.Notify(TNoticeKind::Warning, u"Verbindungsaufbau fehlgeschlagen"_s, Why);
        return std::nullopt;
    }

    // Every command works with the absolute folder: an empty root is the
    // login folder, a relative one lies below it.
    QString Refusal;
    try {
        FFileList.RemoteRoot = Ftp.ResolveRemoteRoot(Profile.RemoteRoot);
    } catch (const std::exception &E) {
        Refusal = u"Der Remote-Stammordner \u201E"_s + Profile.RemoteRoot + u"\u201C kann nicht bestimmt werden ("_s +
                  ExceptionMessage(E) + u")."_s;
    }

    // Pairing by exact name, unless one side cannot hold two names that
    // differ only in case.
    const bool LocalIgnoresCase = Refusal.isEmpty() && TSyncEngine::LocalIgnoresCase(FFileList.LocalRoot);
    if (Profile.IgnoreCase || LocalIgnoresCase) {
        FFileList.SetCaseInsensitive(true);
        FPicture.SetCaseInsensitive(true);
        TLogger::Log(Logger,
                     u"Namen werden ohne Unterschied von Groß- und Kleinschreibung gepaart ("_s +
                         (LocalIgnoresCase ? u"das lokale Dateisystem unterscheidet sie nicht"_s
                                           : u"Profil: „Ignore Case“"_s) +
                         u")."_s,
                     ltInfo);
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
        Offset = CalcTimeSlip(Ftp, Logger);
    }
    FView.ShowTimeSlip(TimeSlipText(Offset));
    FPartMark = PartNames::PairMark(TProfileLock::Key(Profile));
    if (Refusal.isEmpty())
        Refusal = ScanRemoteSide(Guard, Logger, Offset);
    if (const QString LeftOut = FPicture.LeftOutReport(); Refusal.isEmpty() && !LeftOut.isEmpty())
        TLogger::Log(Logger, QString(LeftOut).replace(u"\r\n"_s, u"\n  "_s), ltInfo);

    // Both roots were read: the files the record knows can be held against
    // it. A root that could not be read never gets here, so it never reads
    // as "everything deleted".
    if (Refusal.isEmpty() && !Cancelled())
        FRecordSession.Open(Profile, Logger);

    TLogger::Log(Logger, u"FTP-Verbindung trennen"_s, ltAction);
    try {
        Ftp.Disconnect();
    } catch (const std::exception &) {
        // A connection that is already gone needs no goodbye.
    }
    Guard.Release();
    Guard.Leave();
    return Refusal;
}

QString TSyncEngine::ScanRemoteSide(SyncEngineOperation::TGuard &Guard, TLogger *Logger, double Offset)
{
    TLogger::Log(Logger, u"Remote-Ordner werden gelesen"_s, ltAction);
    const std::optional<TJobOutcome> Fatal =
        ScanRemote(*Guard.Pool(FCurProfile->Connections, false), FFileList.RemoteRoot, Logger, Offset);
    if (FPicture.RemoteLeftovers() > 0)
        TLogger::Log(Logger,
                     QString::number(FPicture.RemoteLeftovers()) + u" Reste abgebrochener Uploads (*"_s + PartSuffix +
                         u") auf dem Server; sie werden nicht als Dateien gezeigt und beim nächsten Upload der "
                         u"Datei entfernt."_s,
                     ltInfo);
    if (!Fatal)
        return QString();
    const QString Reason = u" ("_s + Fatal->Text + u")."_s;
    if (Fatal->Kind == TOutcomeKind::ConnectionLost)
        return u"Die Verbindung zum Server ist beim Lesen der Remote-Ordner abgebrochen"_s + Reason;
    const QString Root = FFileList.RemoteRoot.isEmpty() ? u"/"_s : FFileList.RemoteRoot;
    return u"Der Remote-Stammordner \u201E"_s + Root + u"\u201C kann nicht gelesen werden"_s + Reason;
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
