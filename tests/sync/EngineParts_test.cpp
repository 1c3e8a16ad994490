// The run's progress and the comparison's picture, without a server.

#include "ComparisonPicture.h"
#include "RunProgress.h"

#include <gtest/gtest.h>

#include <limits>

using namespace Qt::StringLiterals;

namespace {

constexpr double Second = 1.0 / 86400.0;

class RunProgress : public ::testing::Test {
protected:
    TDateTime Now = 46000.0;
    TRunProgress Progress{[this] { return Now; }};
};

TEST_F(RunProgress, NothingIsShownOutsideARun)
{
    EXPECT_FALSE(Progress.Figures());
    Progress.Start(100, 1);
    EXPECT_TRUE(Progress.Figures());
    Progress.Stop();
    EXPECT_FALSE(Progress.Figures());
}

// Several transfers at once: the overall bar counts what all of them moved,
// the file bar and the name follow the largest one a worker has started.
TEST_F(RunProgress, BarsFollowWhatReallyMoved)
{
    Progress.Start(1000, 3);
    auto Small = Progress.Begin(200, u"small.txt"_s);
    auto Big = Progress.Begin(600, u"big.bin"_s);
    auto Queued = Progress.Begin(200, u"later.txt"_s);
    Small->Started();
    Small->Report(100, 200);
    EXPECT_EQ(Progress.Current(), u"small.txt"_s) << "a queued transfer is not current";
    Big->Started();
    Big->Report(150, 600);
    Now += 2 * Second;
    TProgressFigures F = *Progress.Figures();
    EXPECT_EQ(Progress.Current(), u"big.bin"_s);
    EXPECT_EQ(F.CurrentPercent, 25);
    EXPECT_EQ(F.AllPercent, 12) << "a quarter of the bytes, no file done: files and bytes count half each";
    EXPECT_EQ(F.FilesText, u"Datei 1 von 3"_s);
    EXPECT_TRUE(F.LeftText.isEmpty()) << "no estimate in the first seconds";
    EXPECT_EQ(F.ElapsedText, u"00:00:02"_s);

    // A report never goes backwards (a retry after a refused rename starts at 0).
    Big->Report(0, 600);
    EXPECT_EQ(Big->Moved(), 150);

    // A failed transfer adds what it moved, a finished one its size.
    Progress.End(Small, false);
    Progress.FileFinished();
    Progress.End(Big, true);
    Progress.FileFinished();
    F = *Progress.Figures();
    EXPECT_EQ(F.AllPercent, 68); // (2 of 3 files + 700 of 1,000 bytes) / 2
    EXPECT_EQ(F.FilesText, u"Datei 3 von 3"_s);
    Now += 8 * Second;
    EXPECT_FALSE(Progress.Figures()->LeftText.isEmpty());
    EXPECT_EQ(F.CurrentPercent, 100) << "the last file that ended";
    EXPECT_TRUE(Progress.Current().isEmpty());
    Queued->Started();
    EXPECT_EQ(Progress.Current(), u"later.txt"_s);
}

TEST_F(RunProgress, FilesBeyondTwoGibibytesReportScaledPositions)
{
    const qint64 Size = qint64(6) << 30;
    Progress.Start(Size, 1);
    auto T = Progress.Begin(Size, u"disk.img"_s);
    T->Started();
    // The client counts in 32 bits: half of Max is half of the file.
    T->Report(std::numeric_limits<qint32>::max() / 2, std::numeric_limits<qint32>::max());
    EXPECT_NEAR(double(T->Moved()), double(Size) / 2, 4.0);
    EXPECT_EQ(Progress.Figures()->AllPercent, 24);
}

TEST(ComparisonPicture, AnUnreadableFolderCoversEverythingBelowIt)
{
    // Paths are exact, unless the comparison pairs names without case.
    for (const bool CaseInsensitive : {false, true}) {
        TComparisonPicture Picture;
        Picture.SetCaseInsensitive(CaseInsensitive);
        Picture.MarkUnreadable(u"Bilder/"_s, u"lokal: /l/Bilder/"_s);
        Picture.MarkUnreadable(u"Bilder/"_s, u"Server: /r/Bilder/"_s); // one folder, reported once
        Picture.MarkLocalSkipped(u".git/"_s);
        const struct {
            const char16_t *Path;
            qsizetype FolderEnd;
            bool Unreadable;
            bool Skipped;
        } Cases[] = {
            {u"Bilder/a.jpg", 7, true, false},
            {u"Bilder/tief/b.jpg", 12, true, false},
            {u"BILDER/tief/b.jpg", 12, CaseInsensitive, false},
            {u"Bilderrahmen.txt", 0, false, false},
            {u".git/config", 5, false, true},
            {u".GIT/config", 5, false, CaseInsensitive},
            {u"a.txt", 0, false, false},
        };
        for (const auto &C : Cases) {
            const QString Path = QString::fromUtf16(C.Path);
            EXPECT_EQ(Picture.IsUnreadable(Path, C.FolderEnd), C.Unreadable) << Path.toStdString();
            EXPECT_EQ(Picture.IsLocalSkipped(Path, C.FolderEnd), C.Skipped) << Path.toStdString();
        }
        EXPECT_EQ(Picture.UnreadableFolders(), QStringList{u"lokal: /l/Bilder/"_s});

        // The root itself: nothing below it.
        Picture.MarkUnreadable(QString(), u"Server: /"_s);
        EXPECT_TRUE(Picture.IsUnreadable(u"a.txt"_s, 0));
    }
}

TEST(ComparisonPicture, TheReportNamesTenAndCountsTheRest)
{
    TComparisonPicture Picture;
    for (int I = 0; I < 13; ++I)
        Picture.MarkUnreadable(u"d%1/"_s.arg(I), u"Server: /d%1/"_s.arg(I));
    const QStringList Lines = Picture.UnreadableReport().split(u"\r\n"_s);
    ASSERT_EQ(Lines.size(), 12);
    EXPECT_EQ(Lines[10], u"Server: /d9/"_s);
    EXPECT_EQ(Lines.last(), u"\u2026 und 3 weitere"_s);
}

} // namespace
