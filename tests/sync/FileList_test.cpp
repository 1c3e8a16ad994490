/*
 * Unit tests for the file list and its nodes: comparing local and remote size and date, joining
 * and checking paths, and looking up nodes by path and name with or without case. They also cover
 * the index that must track every change to the list order, sorting by column, and open conflicts.
 * The last tests cover the helpers around the list: grouped counts, the action tables and the
 * byte-exact round trip of local file names. Nodes are built by hand and handed to a TFileList,
 * which is then queried directly.
 */
#include "Bib.h"
#include "KtxStrings.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Builds a TDateTime as whole days since 1899-12-30 plus the time of day as a fraction, e.g.
// DT(1899, 12, 31, 12) gives 1 + 43200 / 86400 = 1.5.
TDateTime DT(int Y, int M, int D, int H = 0, int N = 0, int S = 0)
{
    const qint64 Days = QDate(1899, 12, 30).daysTo(QDate(Y, M, D));
    return double(Days) + (H * 3600 + N * 60 + S) / 86400.0;
}

// The node is passed to List.Add and never deleted here, so the list is left to own it.
TFileNode *AddNode(TFileList &List, const QString &Path, const QString &Name)
{
    auto *Node = new TFileNode;
    Node->Path = Path;
    Node->Filename = Name;
    List.Add(Node);
    return Node;
}

// One row of the IsEqual table; HasRemoteTime false means the remote side only knows the day, and
// Equal is the expected answer.
struct TEqualCase {
    const char *Note;
    qint64 LocalSize, RemoteSize;
    TDateTime Local, Remote;
    bool HasRemoteTime;
    bool Equal;
};

} // namespace

TEST(FileNode, IsEqualCutsToTheMinuteOrTheDay)
{
    // Equal rows: same minute, same day when only the date is known, and a local time an hour
    // earlier. Unequal rows: a later minute or day, sizes one byte apart, or one side with a zero
    // date.
    const TEqualCase Cases[] = {
        {"same minute, local seconds later", 5, 5, DT(2024, 3, 1, 10, 15, 59), DT(2024, 3, 1, 10, 15, 0), true, true},
        {"local a started minute later", 5, 5, DT(2024, 3, 1, 10, 16, 0), DT(2024, 3, 1, 10, 15, 59), true, false},
        {"local an hour earlier", 5, 5, DT(2024, 3, 1, 9, 0), DT(2024, 3, 1, 10, 0), true, true},
        {"date only, local later the same day", 5, 5, DT(2024, 3, 1, 23, 0), DT(2024, 3, 1), false, true},
        {"date only, local the next day", 5, 5, DT(2024, 3, 2, 0, 1), DT(2024, 3, 1), false, false},
        {"sizes differ by one byte", 5, 6, DT(2024, 3, 1, 10, 0), DT(2024, 3, 1, 10, 0), true, false},
        {"remote-only file of size 0", 0, 0, 0, DT(2024, 3, 1, 10, 0), true, false},
        {"local-only file of size 0", 0, 0, DT(2024, 3, 1, 10, 0), 0, false, false},
    };
    // Each case gets a fresh node, so no field leaks from one row into the next; the note names
    // the failing row.
    for (const TEqualCase &C : Cases) {
        TFileNode Node;
        Node.LocalSize = C.LocalSize;
        Node.RemoteSize = C.RemoteSize;
        Node.LocalDate = C.Local;
        Node.RemoteDate = C.Remote;
        Node.HasRemoteTime = C.HasRemoteTime;
        EXPECT_EQ(Node.IsEqual(), C.Equal) << C.Note;
    }
}

TEST(FileNode, PathsJoinRootFolderAndName)
{
    TFileNode Node;
    Node.Path = u"a/b/"_s;
    Node.Filename = u"f.txt"_s;
    Node.FilenameRemote = u"F.txt"_s;
    // The local side joins root, Path and Filename; the remote side uses FilenameRemote, so the
    // two names may differ in case.
    EXPECT_EQ(Node.LocalPath(u"/data/"_s), u"/data/a/b/f.txt"_s);
    EXPECT_EQ(Node.RemotePath(u"/www/"_s), u"/www/a/b/F.txt"_s);
    // A backslash in Path still yields a slash in the remote path.
    Node.Path = u"a\\b/"_s;
    EXPECT_EQ(Node.RemotePath(u"/www/"_s), u"/www/a/b/F.txt"_s);
}

// Path must be empty or relative with a trailing slash and no empty, "." or ".." segment, where a
// backslash in Path also counts as a separator. The name must be a single segment other than "."
// or ".." and must not be empty.
TEST(FileNode, SafePathsRejectWaysOutOfTheRoots)
{
    const struct {
        const char16_t *Path, *Name;
        bool Safe;
    } Cases[] = {
        {u"", u"a.txt", true},     {u"a/b/", u".hidden", true}, {u"", u"..", false},
        {u"", u".", false},        {u"", u"", false},           {u"../", u"x", false},
        {u"a/../", u"x", false},   {u"/etc/", u"x", false},     {u"a//", u"x", false},
        {u"a", u"x", false},       {u"", u"a/b", false},        {u"a/./", u"x", false},
        {u"..\\x/", u"f", false},  {u"a\\..\\b/", u"f", false}, {u"\\x/", u"f", false},
        {u"", u"a\\b", true}, // a local name may hold a backslash
    };
    for (const auto &C : Cases) {
        TFileNode Node;
        Node.Path = QString::fromUtf16(C.Path);
        Node.Filename = QString::fromUtf16(C.Name);
        EXPECT_EQ(Node.HasSafePaths(), C.Safe) << Node.Path.toStdString() << " | " << Node.Filename.toStdString();
    }
}

TEST(FileList, FindFilePairsExactNamesByDefault)
{
    TFileList List;
    TFileNode *Readme = AddNode(List, QString(), u"Readme.txt"_s);
    TFileNode *Upper = AddNode(List, QString(), u"README.txt"_s);
    TFileNode *Sub = AddNode(List, u"Docs/"_s, u"a.txt"_s);
    EXPECT_EQ(List.FindFile(QString(), u"Readme.txt"_s), Readme);
    EXPECT_EQ(List.FindFile(QString(), u"README.txt"_s), Upper);
    EXPECT_EQ(List.FindFile(QString(), u"readme.txt"_s), nullptr);
    EXPECT_EQ(List.FindFile(u"docs/"_s, u"a.txt"_s), nullptr);
    // Even with case kept, a path without its trailing slash still finds "Docs/", while "docs/"
    // does not.
    EXPECT_EQ(List.FindFile(u"Docs"_s, u"a.txt"_s), Sub);

    // A side that ignores case: the first of the two answers for both.
    List.SetCaseInsensitive(true);
    // Both spellings now fold to one key, and Readme, added first, wins.
    EXPECT_EQ(List.FindFile(QString(), u"README.TXT"_s), Readme);
    EXPECT_EQ(List.FindFile(u"docs/"_s, u"A.txt"_s), Sub);
    List.Clear();
    // Clear also drops the case setting back to exact matching.
    EXPECT_FALSE(List.CaseInsensitive());
}

TEST(FileList, FindFileIgnoresCaseAndNormalisesThePath)
{
    TFileList List;
    List.SetCaseInsensitive(true);
    TFileNode *Sub = AddNode(List, u"sub/dir/"_s, u"a.txt"_s);
    TFileNode *Root = AddNode(List, QString(), u"a.txt"_s);
    AddNode(List, u"x/"_s, u"Größe.TXT"_s);

    // Backslashes and a missing trailing slash are normalised before the folded lookup.
    EXPECT_EQ(List.FindFile(u"sub\\dir"_s, u"A.TXT"_s), Sub);
    EXPECT_EQ(List.FindFile(u"SUB/DIR/"_s, u"a.txt"_s), Sub);
    EXPECT_EQ(List.FindFile(QString(), u"A.txt"_s), Root);
    EXPECT_EQ(List.FindFile(QString(), u"b.txt"_s), nullptr);
    // Only the whole folder path matches, so "sub" does not find a node in "sub/dir/".
    EXPECT_EQ(List.FindFile(u"sub"_s, u"a.txt"_s), nullptr);
    // Case folding also covers letters outside ASCII.
    EXPECT_NE(List.FindFile(u"X"_s, u"gRÖße.txt"_s), nullptr);
}

// The index must keep answering "the first node in list order" through every
// way the list can change.
TEST(FileList, FindFileAnswersTheFirstNodeInListOrder)
{
    TFileList List;
    List.SetCaseInsensitive(true);
    TFileNode *Upper = AddNode(List, u"d/"_s, u"Foo"_s);
    TFileNode *Lower = AddNode(List, u"d/"_s, u"foo"_s);
    for (int I = 0; I < 200; ++I) // enough to make the index grow
        AddNode(List, u"d/"_s, u"f"_s + QString::number(I));
    EXPECT_EQ(List.FindFile(u"d/"_s, u"FOO"_s), Upper);

    // After Swap, Lower comes first in list order, so the index must answer it for the folded key.
    List.Swap(Upper, Lower);
    EXPECT_EQ(List.FindFile(u"d/"_s, u"FOO"_s), Lower);

    List.Delete(Lower);
    EXPECT_EQ(List.FindFile(u"d/"_s, u"FOO"_s), Upper);
    TFileNode *Extracted = List.FindFile(u"d/"_s, u"f7"_s);
    // Extract takes the node out of the index as well; InsertFirst puts it back in.
    List.Extract(Extracted);
    EXPECT_EQ(List.FindFile(u"d/"_s, u"F7"_s), nullptr);
    List.InsertFirst(Extracted);
    EXPECT_EQ(List.FindFile(u"d/"_s, u"F7"_s), Extracted);

    delete Upper; // unlinks itself without telling the list
    // Lower was deleted through the list and Upper deleted itself, so no "foo" is left to find.
    EXPECT_EQ(List.FindFile(u"d/"_s, u"foo"_s), nullptr);

    List.Clear();
    EXPECT_EQ(List.FindFile(u"d/"_s, u"f1"_s), nullptr);
    // After Clear the index is empty but still takes new nodes.
    TFileNode *Again = AddNode(List, u"d/"_s, u"f1"_s);
    EXPECT_EQ(List.FindFile(u"d/"_s, u"f1"_s), Again);
}

TEST(FileList, CompareOrdersBySortColumn)
{
    TFileList List;
    TFileNode *Ax = AddNode(List, u"a/"_s, u"x"_s);
    TFileNode *Bx = AddNode(List, u"b/"_s, u"x"_s);
    TFileNode *Idle = AddNode(List, u"a/"_s, u"y"_s);
    // Ax and Bx share the action and the name "x" and differ only in folder, so the folder decides
    // between them.
    Ax->Action = Bx->Action = acPump;
    Ax->LocalSize = 5000000000;
    Bx->LocalSize = 1;
    Ax->TransferResult = u"ok"_s;
    Bx->TransferResult = u"Error: x"_s;

    List.SortBy = sbAction;
    List.SortDesc = true;
    EXPECT_LT(List.Compare(Ax, Idle), 0) << "acPump before acNone";
    EXPECT_LT(List.Compare(Ax, Bx), 0) << "names ascending inside a group";
    List.SortDesc = false;
    // SortDesc flips the whole comparison, the name tie-break included.
    EXPECT_GT(List.Compare(Ax, Bx), 0) << "ascending actions run names descending";

    List.SortBy = sbLocalSize;
    // 5000000000 does not fit in 32 bits, so a truncated size would compare wrongly.
    EXPECT_GT(List.Compare(Ax, Bx), 0) << "64-bit sizes";
    List.SortBy = sbResult;
    EXPECT_GT(List.Compare(Ax, Bx), 0);
    List.SortBy = sbFilename;
    EXPECT_LT(List.Compare(Ax, Idle), 0);
    EXPECT_EQ(List.Compare(Ax, Ax), 0);

    List.SortBy = sbAction;
    List.SortDesc = true;
    // Sorting by action, descending, puts the acPump rows first (Ax before Bx by folder) and the
    // idle row last.
    List.Sort();
    EXPECT_EQ(List.First(), Ax);
    EXPECT_EQ(List.Last(), Idle);
}

TEST(FileList, OpenConflictsComeFirstAndSayKonflikt)
{
    TFileList List;
    TFileNode *Pump = AddNode(List, u""_s, u"a"_s);
    TFileNode *Idle = AddNode(List, u""_s, u"b"_s);
    TFileNode *Conflict = AddNode(List, u""_s, u"z"_s);
    Pump->Action = acPump;
    Conflict->Conflict = true;
    List.SortBy = sbAction;
    List.SortDesc = true;
    List.Sort();
    // An open conflict outranks even acPump in the descending action sort, although its Action is
    // still acNone.
    EXPECT_EQ(List.First(), Conflict);
    EXPECT_EQ(List.Last(), Idle);
    EXPECT_EQ(ActionText(*Conflict), u"Konflikt"_s);
    EXPECT_EQ(ActionText(*Idle), u"\u00B7"_s);

    // Once the user picks an action, it is an ordinary row again.
    Conflict->Action = acSuck;
    EXPECT_EQ(ActionText(*Conflict), FileActionNames[acSuck]);
    // The Conflict flag stays set, but a chosen action ends the open state.
    EXPECT_FALSE(Conflict->OpenConflict());
}

TEST(FileList, ClearResetsRootsAndSortAndSumsSizes)
{
    TFileList List;
    AddNode(List, QString(), u"a"_s)->LocalSize = 3000000000;
    AddNode(List, QString(), u"b"_s)->LocalSize = 3000000000;
    // 3000000000 + 3000000000 = 6000000000 only comes out right when the sum is kept in 64 bits.
    EXPECT_EQ(List.LocalSizeSum(), 6000000000);
    List.LocalRoot = u"/l/"_s;
    List.RemoteRoot = u"/r/"_s;
    List.SortBy = sbResult;
    List.SortDesc = true;
    List.Clear();
    EXPECT_EQ(List.Count(), 0);
    EXPECT_TRUE(List.LocalRoot.isEmpty());
    EXPECT_TRUE(List.RemoteRoot.isEmpty());
    // Clear restores the sort to sbAction, ascending, as well as emptying the roots.
    EXPECT_EQ(List.SortBy, sbAction);
    EXPECT_FALSE(List.SortDesc);
}

TEST(Bib, CountTextGroupsDigitsAndShowsADashForZero)
{
    // The German locale groups digits with a dot.
    TScopedFormatSettings German{QLocale(QLocale::German, QLocale::Germany)};
    EXPECT_EQ(CountText(0), u"—"_s);
    EXPECT_EQ(CountText(999), u"999"_s);
    EXPECT_EQ(CountText(1000), u"1.000"_s);
    EXPECT_EQ(CountText(5000000000), u"5.000.000.000"_s);
}

TEST(Bib, ActionTables)
{
    EXPECT_EQ(FileActionNames[acNone], u"·"_s);
    EXPECT_EQ(FileActionNames[acDeleteLocal], u"Löschen Lokal"_s);
    EXPECT_EQ(FileActionNames[acTimeSync], u"Zeitsync"_s);
    EXPECT_TRUE(ActionNeedsConnection[acDeleteRemote]);
    EXPECT_FALSE(ActionNeedsConnection[acTimeSync]);
}

// Decoding and then encoding must give back the exact bytes of every name, valid UTF-8 or not.
TEST(Bib, LocalFilenamesSurviveTheRoundTrip)
{
    const QByteArray Names[] = {
        "plain.txt",          "gr\xC3\xB6\xC3\x9F" "e.txt", "\xF0\x9F\x98\x80.png", // valid UTF-8
        "latin1-\xE4.txt",    "\xFF\xFE",                   "cut-\xE2\x82",        // invalid bytes
        "overlong-\xC0\xAF",  "surrogate-\xED\xA0\x80",
    };
    for (const QByteArray &Raw : Names) {
        const QString Name = DecodeLocalFilename(Raw);
        EXPECT_EQ(EncodeLocalFilename(Name), Raw) << Raw.toHex().toStdString();
    }
    EXPECT_EQ(DecodeLocalFilename("gr\xC3\xB6\xC3\x9F" "e"), u"größe"_s);
    // A byte that is not valid UTF-8 decodes to the lone surrogate 0xDC00 + byte, here 0xDC00 +
    // 0xE4 = 0xDCE4, which is how the encoder can restore it.
    EXPECT_EQ(DecodeLocalFilename("a\xE4"), u"a"_s + QChar(0xDCE4));
}
