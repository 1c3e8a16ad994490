#include "ComparisonPicture.h"

using namespace Qt::StringLiterals;

namespace {

// Full is a lower-cased relative path; true when it or a folder above it
// (the root "" included) is in Set.
bool PathOrFolderIn(const QSet<QString> &Set, const QString &Full, qsizetype FolderEnd)
{
    if (Set.isEmpty())
        return false;
    if (Set.contains(Full) || Set.contains(QString()))
        return true;
    for (qsizetype I = 0; I < FolderEnd; ++I)
        if (Full.at(I) == u'/' && Set.contains(Full.left(I + 1)))
            return true;
    return false;
}

} // namespace

void TComparisonPicture::Clear()
{
    FUnreadable.clear();
    FUnreadableFolders.clear();
    FLocalSkipped.clear();
    FRemoteLeftovers = 0;
    FLocalFiles.clear();
    FRemoteFiles.clear();
}

void TComparisonPicture::MarkUnreadable(const QString &RelPath, const QString &Display)
{
    const QString Key = RelPath.toLower();
    if (FUnreadable.contains(Key))
        return;
    FUnreadable.insert(Key);
    FUnreadableFolders << Display;
}

void TComparisonPicture::MarkLocalSkipped(const QString &RelPath)
{
    FLocalSkipped.insert(RelPath.toLower());
}

bool TComparisonPicture::IsUnreadable(const QString &RelPath, qsizetype FolderEnd) const
{
    return !FUnreadable.isEmpty() && PathOrFolderIn(FUnreadable, RelPath.toLower(), FolderEnd);
}

bool TComparisonPicture::IsLocalSkipped(const QString &RelPath, qsizetype FolderEnd) const
{
    return !FLocalSkipped.isEmpty() && PathOrFolderIn(FLocalSkipped, RelPath.toLower(), FolderEnd);
}

QString TComparisonPicture::UnreadableReport(int Shown) const
{
    QString Text = u"Für Dateien in diesen Ordnern wird nichts vorgeschlagen und nichts ausgeführt:"_s;
    for (int I = 0; I < FUnreadableFolders.size() && I < Shown; ++I)
        Text += u"\r\n"_s + FUnreadableFolders[I];
    if (FUnreadableFolders.size() > Shown)
        Text += u"\r\n\u2026 und "_s + QString::number(FUnreadableFolders.size() - Shown) + u" weitere"_s;
    return Text;
}
