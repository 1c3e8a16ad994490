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

// Message-box icon flag of the scan's error message.
constexpr int MB_ICONINFORMATION = 64;

bool HasTimeOfDay(TDateTime Value)
{
    return Value - std::floor(Value) > 0;
}

} // namespace

void TSyncEngine::LoadRemoteFiles(const QString &Root, const QString &Dir, TCustomFtpClient &Ftp,
                                  TLogger *Logger, double TimeSlip)
{
    if (Cancelled() || (CurProfile && CurProfile->SkipDir(Dir)))
        return;
    FView.ShowCurrentFilename(Root + Dir);

    TDirList List;
    try {
        Ftp.DirList(Root + Dir, List);
        FView.ProcessEvents();

        if (TLogger *FileLog = FView.FileLogger()) {
            FileLog->Log(u"Liste von"_s + Root + Dir + u':', ltReceive);
            for (TDirEntry *Entry : List.Nodes<TDirEntry>())
                FileLog->Log(u"  - "_s + Entry->Dump(), ltInfo);
        }

        for (TDirEntry *Entry : List.Nodes<TDirEntry>()) {
            if (Entry->FileType == ftFolder) {
                LoadRemoteFiles(Root, Dir + Entry->Filename + u'/', Ftp, Logger, TimeSlip);
                continue;
            }
            // Our own temporary upload names are never remote files.
            if (Entry->Filename.endsWith(PartSuffix))
                continue;
            if (CurProfile && CurProfile->SkipExtension(Entry->Filename))
                continue;

            QString P;
            if (!Entry->Path.isEmpty()) {
                P = Entry->Path;
                if (!P.endsWith(u'/'))
                    P += u'/';
                if (P.startsWith(Root))
                    P.remove(0, Root.size());
                if (CurProfile && CurProfile->SkipDir(P))
                    continue;
            } else {
                P = Dir;
            }

            TFileNode *Node = FileList.FindFile(P, Entry->Filename);
            if (!Node) {
                Node = new TFileNode;
                Node->Path = P;
                Node->Filename = Entry->Filename;
                FileList.Add(Node);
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
    } catch (const std::exception &E) {
        MsgBox(u"Fehler: "_s + ExceptionMessage(E), MB_ICONINFORMATION);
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
