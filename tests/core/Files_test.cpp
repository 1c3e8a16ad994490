/*
 * Tests FileBaseName on plain strings and the file-time helpers on real files in temporary
 * folders: the modification time is set and read back as a local TDateTime day count, the access
 * time must stay as it was, and bad paths must throw EOSError carrying the system error code.
 */
#include "KtxFiles.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

TDateTime ToDateTime(const QDateTime &Local)
{
    // Days since 1899-12-30 plus the day's milliseconds over 86,400,000, so 12:00 adds exactly
    // 0.5.
    return double(QDate(1899, 12, 30).daysTo(Local.date())) + Local.time().msecsSinceStartOfDay() / 86400000.0;
}

// Writes four bytes and returns the full path; the file is closed when File goes out of scope.
QString MakeFile(const QTemporaryDir &Dir, const QString &Name)
{
    QFile File(Dir.filePath(Name));
    EXPECT_TRUE(File.open(QIODevice::WriteOnly));
    File.write("data");
    return File.fileName();
}

} // namespace

TEST(FileBaseName, StripsFolderAndLastExtension)
{
    const struct {
        QString Path;
        QString Expected;
    } Cases[] = {
        {u"/usr/bin/veldrun"_s, u"veldrun"_s},
        {u"/opt/Veldrun.exe"_s, u"Veldrun"_s},
        {u"archive.tar.gz"_s, u"archive.tar"_s},
        {u"/some.dir/name"_s, u"name"_s}, // a dot in a folder does not count
        {u"/folder/"_s, QString()},
        {QString(), QString()},
    };
    for (const auto &Case : Cases)
        EXPECT_EQ(FileBaseName(Case.Path), Case.Expected) << Case.Path.toStdString();
}

TEST(SetFileModifiedTime, SetsTheLocalTimeAndKeepsTheAccessTime)
{
    QTemporaryDir Dir;
    const QString Path = MakeFile(Dir, u"file.txt"_s);
    // Read first, so the access time can be compared to the nanosecond after both writes.
    struct stat Before;
    ASSERT_EQ(::stat(QFile::encodeName(Path).constData(), &Before), 0);

    // A summer and a winter date, so that both offsets of a zone with DST are crossed.
    for (const QDateTime &Wanted : {QDateTime(QDate(2021, 7, 14), QTime(9, 8, 7, 654), Qt::LocalTime),
                                    QDateTime(QDate(2020, 1, 2), QTime(23, 59, 58), Qt::LocalTime)}) {
        SetFileModifiedTime(Path, ToDateTime(Wanted));
        EXPECT_EQ(QFileInfo(Path).lastModified(), Wanted);
        // The allowed difference is half a millisecond, expressed in days.
        EXPECT_NEAR(FileModifiedTime(Path), ToDateTime(Wanted), 0.5 / 86400000.0);
    }
    struct stat After;
    ASSERT_EQ(::stat(QFile::encodeName(Path).constData(), &After), 0);
    EXPECT_EQ(After.st_atim.tv_sec, Before.st_atim.tv_sec);
    EXPECT_EQ(After.st_atim.tv_nsec, Before.st_atim.tv_nsec);
}

TEST(SetFileModifiedTime, BadPathsRaiseTheSystemError)
{
    QTemporaryDir Dir;
    const QString File = MakeFile(Dir, u"file.txt"_s);
    const struct {
        const char *Note;
        QString Path;
        int Code;
    } Cases[] = {
        {"empty", QString(), ENOENT},
        {"malformed", Dir.filePath(u"bad\0name"_s), EINVAL},
        {"missing folder", Dir.filePath(u"nowhere/file.txt"_s), ENOENT},
        {"missing file", Dir.filePath(u"missing.txt"_s), ENOENT},
        {"a file used as folder", File + u"/x", ENOTDIR},
        {"a folder", Dir.path(), EISDIR},
    };
    for (const auto &Case : Cases) {
        try {
            // Any error must come as EOSError with the errno of the failed call and a non-empty
            // message; returning without one fails the case.
            SetFileModifiedTime(Case.Path, 44000.5);
            ADD_FAILURE() << Case.Note << ": no error";
        } catch (const EOSError &E) {
            EXPECT_EQ(E.ErrorCode(), Case.Code) << Case.Note;
            EXPECT_FALSE(E.Message().isEmpty());
        }
    }
    // A missing file reads as 0 instead of throwing.
    EXPECT_EQ(FileModifiedTime(Dir.filePath(u"missing.txt"_s)), 0);
}
