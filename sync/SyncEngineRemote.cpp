// The remote half of a comparison: the remote scan and the clock offset.

#include "SyncEngine.h"

#include "KtxDateTime.h"
#include "KtxFtpClient.h"
#include "KtxLogger.h"
#include "KtxMisc.h"
#include "SyncEngineTime.h"
#include "SyncView.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

bool HasTimeOfDay(TDateTime Value)
{
    return Value - std::floor(Value) > 0;
}

// The measurement carries up to a second or two of noise (the server's time
// is cut to whole seconds, the upload takes its time), and remote times are
// compared to the minute: a noisy offset moves a file across a minute
// boundary in one comparison and not in the next, so a file just downloaded
// would look changed again. Clocks that differ by whole minutes (zones, a
// clock set by hand, none at all) are therefore taken as exactly that; any
// other offset is kept as measured.
double SnapOffset(double Offset)
{
    constexpr double Tolerance = 3; // seconds
    const double Seconds = Offset * 86400.0;
    const double Minutes = std::round(Seconds / 60.0);
    return std::fabs(Seconds - Minutes * 60.0) <= Tolerance ? Minutes * 60.0 / 86400.0 : Offset;
}

// The time a listing of its folder shows for the file RemoteName; 0 when the
// listing does not show it.
TDateTime ListedTime(TCustomFtpClient &Ftp, const QString &RemoteName)
{
    const qsizetype Slash = RemoteName.lastIndexOf(u'/');
    const QString Folder = RemoteName.left(Slash + 1);
    const QString File = RemoteName.mid(Slash + 1);
    TDirList List;
    Ftp.DirList(Folder, List);
    for (TDirEntry *Entry : List.Nodes<TDirEntry>())
        if (Entry->Filename == File && Entry->FileType != ftFolder)
            return Entry->Timestamp;
    return 0;
}

} // namespace

void TSyncEngine::LoadRemoteFiles(const QString &Root, const QString &Dir, TCustomFtpClient &Ftp,
                                  TLogger *Logger, double TimeSlip)
{
    if (Cancelled() || (FCurProfile && FCurProfile->SkipDir(Dir)))
        return;
    const QString Shown = Root.isEmpty() ? u"/"_s + Dir : Root + Dir;
    if (Dir.count(u'/') > MaxFolderDepth) {
        TLogger::Log(Logger,
                     u"Ordner zu tief verschachtelt (mehr als "_s + QString::number(MaxFolderDepth) +
                         u" Ebenen), nicht gelesen: "_s + Shown,
                     ltError);
        MarkUnreadable(Dir, u"Server: "_s + Shown);
        return;
    }
    FView.ShowCurrentFilename(Root + Dir);

    TDirList List;
    try {
        Ftp.DirList(Root + Dir, List);
        FView.ProcessEvents();

        if (TLogger *FileLog = OperationFileLogger()) {
            FileLog->Log(u"Liste von"_s + Root + Dir + u':', ltReceive);
            for (TDirEntry *Entry : List.Nodes<TDirEntry>())
                FileLog->Log(u"  - "_s + Entry->Dump(), ltInfo);
        }

        int Leftovers = 0;
        for (TDirEntry *Entry : List.Nodes<TDirEntry>()) {
            if (Entry->FileType == ftFolder) {
                LoadRemoteFiles(Root, Dir + Entry->Filename + u'/', Ftp, Logger, TimeSlip);
                continue;
            }
            const bool Leftover = Entry->Filename.endsWith(PartSuffix);
            if (!Leftover && FCurProfile && FCurProfile->SkipExtension(Entry->Filename))
                continue;

            QString P;
            if (!Entry->Path.isEmpty()) {
                P = Entry->Path;
                if (!P.endsWith(u'/'))
                    P += u'/';
                if (P.startsWith(Root))
                    P.remove(0, Root.size());
                if (FCurProfile && FCurProfile->SkipDir(P))
                    continue;
            } else {
                P = Dir;
            }

            // Our own temporary upload names are never remote files; the
            // next upload of the file they belong to replaces them.
            if (Leftover) {
                ++Leftovers;
                if (TFileNode *Owner = FFileList.FindFile(P, Entry->Filename.chopped(PartSuffix.size())))
                    Owner->RemotePartLeftover = true;
                continue;
            }

            TFileNode *Node = FFileList.FindFile(P, Entry->Filename);
            if (!Node) {
                Node = new TFileNode;
                Node->Path = P;
                Node->Filename = Entry->Filename;
                FFileList.Add(Node);
            }
            Node->RemoteSize = Entry->Size;
            Node->RemoteDate = Entry->Timestamp;
            Node->HasRemoteTime = HasTimeOfDay(Entry->Timestamp);
            if (Node->HasRemoteTime)
                Node->RemoteDate += TimeSlip;
            Node->FilenameRemote = Entry->Filename;

            if (Cancelled())
                break;
        }
        FRemoteLeftovers += Leftovers;
    } catch (const std::exception &E) {
        // The root, or a connection that is gone: the picture would be wrong
        // everywhere, so the comparison ends (the caller reports it).
        if (Dir.isEmpty() || Ftp.ConnectionLost() || !Ftp.Connected())
            throw;
        TLogger::Log(Logger,
                     u"Remote-Ordner nicht lesbar, nichts darin wird abgeglichen: "_s + Shown + u" ("_s +
                         ExceptionMessage(E) + u')',
                     ltWarning);
        MarkUnreadable(Dir, u"Server: "_s + Shown);
    }
}

double TSyncEngine::CalcTimeSlip(TCustomFtpClient &Ftp, TLogger *Logger)
{
    QString Name = FCurProfile ? FCurProfile->TestFilename : QString();
    while (Name.startsWith(u'/'))
        Name.remove(0, 1);
    const QString RemoteName = FFileList.RemoteRoot + Name;

    const TDateTime L = SyncEngineTime::Now();
    TLogger::Log(Logger, u"Lokale Uhrzeit: "_s + SyncEngineTime::LocaleText(L), ltInfo);

    bool Uploaded = false;
    try {
        Uploaded = Ftp.Upload(u"Timeslip-Test by Veldrun. This file can be deleted.\r\n\r\n"_s, RemoteName, {},
                              TTextEncoding());
    } catch (const std::exception &) {
        Uploaded = false;
    }
    if (!Uploaded) {
        TLogger::Log(Logger, u"Kann Datei für Uhrenvergleich nicht anlegen."_s, ltError);
        return 0;
    }

    // The offset must come from the same time source that the scan reads. A
    // server that lists with LIST shows times to the minute in whatever zone it
    // lists in, while its MDTM answer is UTC: mixing the two would make every
    // file look changed. So an FTP server's listing of the test file's folder
    // is read first; when it shows seconds (MLSD, UTC like MDTM), FileDate stays
    // the source. SFTP listings and FileDate share one source anyway.
    TDateTime R = 0;
    try {
        if (Ftp.ProtocolName() == u"SFTP"_s) {
            R = Ftp.FileDate(RemoteName);
        } else {
            const TDateTime Listed = ListedTime(Ftp, RemoteName);
            const QDateTime ListedDt = SyncEngineTime::ToQDateTime(Listed);
            if (Listed != 0 && ListedDt.time().second() == 0 && ListedDt.time().msec() == 0)
                R = Listed;
            else if (Listed != 0)
                R = Ftp.FileDate(RemoteName);
        }
    } catch (const std::exception &) {
        R = 0;
    }

    double Offset = 0;
    if (R == 0) {
        TLogger::Log(Logger, u"Kann Datei-Datum für Uhrenvergleich nicht ermitteln."_s, ltError);
    } else {
        TLogger::Log(Logger, u"Remote-Uhrzeit: "_s + SyncEngineTime::LocaleText(R), ltInfo);
        const QDateTime RDt = SyncEngineTime::ToQDateTime(R);
        if (RDt.time().second() != 0 || RDt.time().msec() != 0) {
            Offset = L - R;
        } else {
            // Servers that report times to the minute: compare with the local
            // time cut to the minute.
            QDateTime LDt = SyncEngineTime::ToQDateTime(L);
            LDt.setTime(QTime(LDt.time().hour(), LDt.time().minute()));
            Offset = SyncEngineTime::FromQDateTime(LDt) - R;
        }
        TLogger::Log(Logger, u"Versatz: "_s + DurationText(Offset), ltInfo);
        Offset = SnapOffset(Offset);
    }

    // The test file goes also when its time could not be read: left behind under
    // the remote root it would show up in the scan as a file to download.
    bool Deleted = false;
    try {
        Deleted = Ftp.DeleteFile(RemoteName);
    } catch (const std::exception &) {
        Deleted = false;
    }
    if (!Deleted)
        TLogger::Log(Logger, u"Kann Datei für Uhrenvergleich nicht löschen."_s, ltError);
    return Offset;
}

QString TSyncEngine::TimeSlipText(double TimeSlip)
{
    QString M = QString::number(TimeSlip * 1440.0, 'f', 0);
    QString Suffix;
    if (M != u"0"_s && M != u"-0"_s) {
        if (M.startsWith(u'-'))
            Suffix = u"\u2013"_s + M.mid(1) + u" min"_s;
        else
            Suffix = u"+"_s + M + u" min"_s;
    }
    return u"L = R"_s + Suffix;
}
