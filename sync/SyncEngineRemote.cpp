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
            Node->RemoteListedDate = Entry->Timestamp;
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
