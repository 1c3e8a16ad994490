/*
 * Keeps the sets and lists of one comparison's side findings and answers whether a path or a
 * folder above it is in them. Keys are case-folded when the comparison pairs names without regard
 * to case, so marks and queries must use the same setting. The report functions turn the folder
 * lists into German text with a cap on the number of names.
 */
#include "ComparisonPicture.h"

using namespace Qt::StringLiterals;

namespace {

// True when Full or a folder above it (the root "" included) is in Set.
bool PathOrFolderIn(const QSet<QString> &Set, const QString &Full, qsizetype FolderEnd)
{
    if (Set.isEmpty())
        return false;
    if (Set.contains(Full) || Set.contains(QString()))
        return true;
    // The prefixes come from the keyed path, so case folding applies to them too: for "a/b/f.txt"
    // with FolderEnd 4 the tests are "a/" and "a/b/".
    for (qsizetype I = 0; I < FolderEnd; ++I)
        if (Full.at(I) == u'/' && Set.contains(Full.left(I + 1)))
            return true;
    return false;
}

QString NamesReport(const QStringList &Names, int Shown)
{
    QString Text;
    for (int I = 0; I < Names.size() && I < Shown; ++I)
        Text += u"\r\n"_s + Names[I];
    // With 12 names and Shown 10 the text gives ten lines and then "… und 2 weitere"; each name
    // starts a new CRLF line.
    if (Names.size() > Shown)
        Text += u"\r\n\u2026 und "_s + QString::number(Names.size() - Shown) + u" weitere"_s;
    return Text;
}

} // namespace

void TComparisonPicture::Clear()
{
    // Pairing goes back to exact names, as for a new TFileList.
    FCaseInsensitive = false;
    FUnreadable.clear();
    FUnreadableFolders.clear();
    FLocalSkipped.clear();
    FLeftOut.clear();
    FLocalFolders.clear();
    FRemoteFolders.clear();
    FRemoteLeftovers = 0;
    FLocalFiles.clear();
    FRemoteFiles.clear();
}

void TComparisonPicture::MarkUnreadable(const QString &RelPath, const QString &Display)
{
    const QString K = Key(RelPath);
    if (FUnreadable.contains(K))
        return;
    FUnreadable.insert(K);
    FUnreadableFolders << Display;
}

void TComparisonPicture::MarkLocalSkipped(const QString &RelPath)
{
    FLocalSkipped.insert(Key(RelPath));
}

void TComparisonPicture::MarkLeftOut(const QString &RelFolder)
{
    const QString K = Key(RelFolder);
    // Left-out folders share the set of locally skipped paths, so IsLocalSkipped reports them too,
    // and a folder already in that set is neither listed nor reported.
    if (FLocalSkipped.contains(K))
        return;
    FLocalSkipped.insert(K);
    FLeftOut << u'/' + RelFolder;
}

bool TComparisonPicture::IsUnreadable(const QString &RelPath, qsizetype FolderEnd) const
{
    // Checking for an empty set first skips building the key when nothing was marked.
    return !FUnreadable.isEmpty() && PathOrFolderIn(FUnreadable, Key(RelPath), FolderEnd);
}

bool TComparisonPicture::IsLocalSkipped(const QString &RelPath, qsizetype FolderEnd) const
{
    return !FLocalSkipped.isEmpty() && PathOrFolderIn(FLocalSkipped, Key(RelPath), FolderEnd);
}

QString TComparisonPicture::UnreadableReport(int Shown) const
{
    return u"Für Dateien in diesen Ordnern wird nichts vorgeschlagen und nichts ausgeführt:"_s +
           NamesReport(FUnreadableFolders, Shown);
}

QString TComparisonPicture::LeftOutReport(int Shown) const
{
    if (FLeftOut.isEmpty())
        return QString();
    return QString::number(FLeftOut.size()) +
           u" Ordner nach den Ausnahmen des Profils ausgelassen, auf beiden Seiten:"_s + NamesReport(FLeftOut, Shown);
}
