// The comparison run: DoComparison and CompareDirectories, and the logger of
// one operation.

#include "SyncEngine.h"

#include "KtxFileLogger.h"
#include "KtxFtpClient.h"
#include "KtxLogger.h"
#include "KtxMisc.h"
#include "SyncEngineOperation.h"
#include "SyncView.h"

#include <limits>

using namespace Qt::StringLiterals;

namespace {
constexpr int MB_ICONWARNING = 48;
constexpr int MB_ICONINFORMATION = 64;
} // namespace

void TSyncEngine::DoComparison(bool Automagic)
{
    if (!SyncEngineOperation::AssertIdle(*this, "DoComparison") || !CurProfile)
        return;
    LastCompareOk = false;
    LastCompareActive = 0;
    LastRun = TRunOutcome();

    if (CurProfile->MakesNoSense()) {
        MsgBox(u"Dem aktuellen Profil fehlen wichtige Angaben. Bitte prüfen Sie die Profil-Einstellungen."_s,
               MB_ICONWARNING);
        FView.EditProfile();
        return;
    }

    const bool Ok = CompareDirectories();
    qint64 Active = 0;
    if (Ok) {
        const TSyncStatistics Stats = Statistics();
        FView.ShowStatistics(Stats);
        Active = Stats.Active();
        if (Active > 0) {
            FileList.SortBy = sbAction;
            FileList.SortDesc = true;
        } else {
            FileList.SortBy = sbFilename;
            FileList.SortDesc = false;
        }
        FileList.Sort();
    }
    LastCompareOk = Ok;
    LastCompareActive = int(qMin<qint64>(Active, std::numeric_limits<int>::max()));

    FView.DisplayFileList(true);
    FView.SetTitle(AppNameVersion());

    if (!Ok)
        return;
    if (Automagic) {
        if (Active == 0)
            FView.Beep();
        else
            DoIt(acNone, false);
    } else if (Active == 0) {
        MsgBox(u"Alle Dateien sind synchron."_s, MB_ICONINFORMATION);
    }
}

bool TSyncEngine::CompareDirectories()
{
    if (!SyncEngineOperation::AssertIdle(*this, "CompareDirectories") || !CurProfile)
        return false;
    THomeProfile &Profile = *CurProfile;

    if (Profile.Password.isEmpty()) {
        const QString Password = FView.AskPassword(Profile.Name);
        if (Password.isEmpty())
            return false;
        Profile.Password = Password;
    }

    bool Result = true;
    FView.ClearStats();
    FileList.Clear();
    FileList.LocalRoot = Profile.LocalRoot;
    if (!FileList.LocalRoot.endsWith(u'/'))
        FileList.LocalRoot += u'/';
    FileList.RemoteRoot = Profile.RemoteRoot;
    if (!FileList.RemoteRoot.isEmpty() && !FileList.RemoteRoot.endsWith(u'/'))
        FileList.RemoteRoot += u'/';

    FView.ClearLog();
    FView.ShowEmptyFileList();

    {
        SyncEngineOperation::TGuard Guard(*this);
        Guard.Enter();
        TLogger *Logger = Guard.SetLogger(FView.MakeLogger());
        TCustomFtpClient *Ftp = Guard.SetClient(Profile.MakeFtpClient(Logger));

        if (!Ftp->Connect(Profile.Server, Profile.User, Profile.Password)) {
            const QString Why = Ftp->ConnectMsg();
            Guard.Release();
            Guard.Leave();
            MsgBox2(u"Verbindungsaufbau fehlgeschlagen"_s, Why, MB_ICONWARNING);
            FileList.Clear();
            return false;
        }

        TLogger::Log(Logger, u"Lokale Ordner lesen"_s, ltAction);
        LoadLocalFiles(FileList.LocalRoot, QString(), Logger);
        FView.EnableControls();

        double Offset = 0;
        if (!Profile.TestFilename.isEmpty()) {
            TLogger::Log(Logger, u"Uhren-Vergleich"_s, ltAction);
            Offset = CalcTimeSlip(*Ftp, Logger);
        }
        FView.ShowTimeSlip(TimeSlipText(Offset));

        TLogger::Log(Logger, u"Remote-Ordner werden gelesen"_s, ltAction);
        LoadRemoteFiles(FileList.RemoteRoot, QString(), *Ftp, Logger, Offset);

        TLogger::Log(Logger, u"FTP-Verbindung trennen"_s, ltAction);
        Ftp->Disconnect();
        Guard.Release();
        Guard.Leave();
    }

    FView.ShowCurrentFilename(u"\u2014"_s);
    if (Cancelled()) {
        FileList.Clear();
        Result = false;
    }
    FView.EnableControls();
    if (Result)
        ProposeActions();
    else
        FileList.Clear();
    return Result;
}

TLogger *TSyncEngine::BuildOperationLogger(TLogger *PaneLogger, bool FileLogOn, TLogger *&FileLogger)
{
    auto *Multi = new TMultiLogger;
    Multi->AddLogger(PaneLogger);
    FileLogger = nullptr;
    if (FileLogOn) {
        try {
            FileLogger = Multi->AddLogger(new TFileLogger(SettingsFolder() + u"FTP-Protokoll.txt"_s, false, 65001));
        } catch (...) {
            delete Multi;
            throw;
        }
    }
    return Multi;
}
