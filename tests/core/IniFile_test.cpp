// The INI layer on real files: reading rules, what a write leaves in the file,
// atomic replacement, changes by other processes, and damaged input.

#include "KtxIniFile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

class IniFileTest : public ::testing::Test {
protected:
    QTemporaryDir Dir;
    QString Path = Dir.filePath(u"t.ini"_s);

    void Put(const QByteArray &Bytes, const QString &File = QString())
    {
        QFile F(File.isEmpty() ? Path : File);
        ASSERT_TRUE(F.open(QIODevice::WriteOnly | QIODevice::Truncate));
        F.write(Bytes);
    }
    QByteArray Get()
    {
        QFile F(Path);
        return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray("<missing>");
    }
    // Replaces the file the way another program that saves atomically would.
    void PutFromOutside(const QByteArray &Bytes)
    {
        const QString Tmp = Dir.filePath(u"outside.tmp"_s);
        Put(Bytes, Tmp);
        ASSERT_EQ(::rename(QFile::encodeName(Tmp).constData(), QFile::encodeName(Path).constData()), 0);
    }
};

} // namespace

TEST_F(IniFileTest, ReadingRules)
{
    Put("; leading comment\n"
        "[Global]\n"
        "Name = \"  quoted  \"\n"
        "Single='x'\n"
        "Mixed=\"x'\n"
        "Plain =  spaced value  \n"
        "name=second of a duplicate key\n"
        "Empty=\n"
        "Eq=a=b\n"
        "[global]\n"
        "Other=in a duplicate section\n"
        "[  Spaced  ]\n"
        "K=v\n"
        "stray text\n");
    TIniFile Ini(Path);
    const struct {
        const char16_t *Section, *Key, *Expected;
    } Cases[] = {
        {u"GLOBAL", u"NAME", u"  quoted  "},   // names ignore case; one pair of quotes goes
        {u"Global", u"Single", u"x"},
        {u"Global", u"Mixed", u"\"x'"},         // quotes must match
        {u"Global", u"Plain", u"spaced value"}, // blanks around the value go
        {u"Global", u"Empty", u""},
        {u"Global", u"Eq", u"a=b"},             // the first "=" separates
        {u"Global", u"Other", u"<default>"},    // the first of duplicate sections wins
        {u"Spaced", u"K", u"v"},
        {u"Nowhere", u"K", u"<default>"},
    };
    for (const auto &C : Cases)
        EXPECT_EQ(Ini.ReadString(QString::fromUtf16(C.Section), QString::fromUtf16(C.Key), u"<default>"_s),
                  QString::fromUtf16(C.Expected))
            << QString::fromUtf16(C.Key).toStdString();
    EXPECT_EQ(Ini.ReadSections(), QStringList({u"Global"_s, u"Spaced"_s}));
    EXPECT_EQ(Ini.ReadSection(u"global"_s),
              QStringList({u"Name"_s, u"Single"_s, u"Mixed"_s, u"Plain"_s, u"Empty"_s, u"Eq"_s}));
    EXPECT_TRUE(Ini.ReadSection(u"Nowhere"_s).isEmpty());
}

TEST_F(IniFileTest, EncodingsAndLineEnds)
{
    const struct {
        QByteArray Bytes;
        const char16_t *Expected;
    } Cases[] = {
        {"\xEF\xBB\xBF[S]\r\nK=Grüße\r\n", u"Grüße"},                 // UTF-8 with mark, CR LF
        {"[S]\nK=Gr\xFC\xDF" "e \x80\n", u"Grüße €"},                  // Windows-1252
        {QByteArray("\xFF\xFE[\0S\0]\0\n\0K\0=\0\xE4\0", 16), u"ä"},  // UTF-16 with mark
        {"[S]\nK=last line without end", u"last line without end"},
    };
    for (const auto &C : Cases) {
        Put(C.Bytes);
        TIniFile Ini(Path);
        EXPECT_EQ(Ini.ReadString(u"S"_s, u"K"_s, QString()), QString::fromUtf16(C.Expected));
    }

    // A write keeps CR LF files in CR LF and writes UTF-8.
    Put("\xEF\xBB\xBF[S]\r\nK=v\r\n");
    TIniFile Ini(Path);
    Ini.WriteString(u"S"_s, u"Ä"_s, u"w"_s);
    EXPECT_EQ(Get(), "[S]\r\nK=v\r\n\xC3\x84=w\r\n");
}

TEST_F(IniFileTest, WritesChangeOnlyTheirLine)
{
    TIniFile Ini(Path);
    EXPECT_FALSE(QFile::exists(Path));
    Ini.WriteString(u"A"_s, u"x"_s, u"1"_s);
    EXPECT_EQ(Get(), "[A]\nx=1\n");

    Put("[A]\nx=1\n\n; about B\n[B]\n  y = 2\n");
    Ini.WriteString(u"A"_s, u"z"_s, u"3"_s);    // after the section's last key
    Ini.WriteString(u"b"_s, u"Y"_s, u"5"_s);    // in place, the key keeps its spelling
    Ini.WriteString(u"C"_s, u"k"_s, u"v"_s);    // new section at the end
    EXPECT_EQ(Get(), "[A]\nx=1\nz=3\n\n; about B\n[B]\n  y =5\n[C]\nk=v\n");

    Ini.DeleteKey(u"a"_s, u"X"_s);
    Ini.EraseSection(u"B"_s);
    EXPECT_EQ(Get(), "[A]\nz=3\n\n; about B\n[C]\nk=v\n");

    // Line breaks must not split a value into lines of their own.
    Ini.WriteString(u"C"_s, u"k"_s, u"a\n[Evil]\r\nb"_s);
    EXPECT_EQ(Ini.ReadSections(), QStringList({u"A"_s, u"C"_s}));
    EXPECT_EQ(Ini.ReadString(u"C"_s, u"k"_s, QString()), u"a [Evil]  b"_s);

    // A key without a name cannot be read back, so it is not written at all.
    const QByteArray Before = Get();
    Ini.WriteString(u"C"_s, u" "_s, u"v"_s);
    EXPECT_EQ(Get(), Before);
}

TEST_F(IniFileTest, AWriteThatChangesNothingLeavesTheFileAlone)
{
    Put("[S]\nK = v \n");
    const TFileStamp Before = TFileStamp::Of(Path);
    TIniFile Ini(Path);
    Ini.WriteString(u"s"_s, u"k"_s, u"v"_s);
    Ini.WriteString(u"S"_s, u"K"_s, u" v"_s);
    Ini.DeleteKey(u"S"_s, u"Missing"_s);
    Ini.EraseSection(u"Missing"_s);
    {
        TIniUpdate Batch(Ini);
        Ini.WriteString(u"S"_s, u"K"_s, u"v"_s);
    }
    EXPECT_EQ(TFileStamp::Of(Path), Before);
    EXPECT_EQ(Get(), "[S]\nK = v \n");
}

TEST_F(IniFileTest, EveryWriteReplacesTheFileAtomically)
{
    Put("[S]\nK=old\n");
    QFile::setPermissions(Path, QFile::ReadOwner | QFile::WriteOwner);
    const TFileStamp Before = TFileStamp::Of(Path);
    TIniFile Ini(Path);
    Ini.WriteString(u"S"_s, u"K"_s, u"new"_s);
    // A new file took the old one's place, and only the file is left.
    EXPECT_NE(TFileStamp::Of(Path).Inode, Before.Inode);
    EXPECT_EQ(QDir(Dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({u"t.ini"_s}));
    // The old file's permissions carry over.
    EXPECT_EQ(QFile::permissions(Path) & 0xF0FF, QFile::ReadOwner | QFile::WriteOwner);

    // A batch reaches the disk in one piece at its end.
    {
        TIniUpdate Batch(Ini);
        Ini.WriteString(u"S"_s, u"A"_s, u"1"_s);
        Ini.WriteString(u"S"_s, u"B"_s, u"2"_s);
        EXPECT_EQ(Get(), "[S]\nK=new\n");
    }
    EXPECT_EQ(Get(), "[S]\nK=new\nA=1\nB=2\n");
}

TEST_F(IniFileTest, ChangesByOtherProcessesAreSeen)
{
    Put("[S]\nK=1\n");
    TIniFile Ini(Path);
    EXPECT_EQ(Ini.ReadString(u"S"_s, u"K"_s, QString()), u"1"_s);

    PutFromOutside("[S]\nK=2\n"); // same size, new file
    EXPECT_EQ(Ini.ReadString(u"S"_s, u"K"_s, QString()), u"2"_s);

    Put("[S]\nK=3\nL=4\n"); // rewritten in place
    EXPECT_EQ(Ini.ReadString(u"S"_s, u"L"_s, QString()), u"4"_s);

    // A write merges into what the other program left.
    TIniFile Other(Path);
    Other.WriteString(u"S"_s, u"M"_s, u"5"_s);
    Ini.WriteString(u"S"_s, u"N"_s, u"6"_s);
    EXPECT_EQ(Get(), "[S]\nK=3\nL=4\nM=5\nN=6\n");

    QFile::remove(Path);
    EXPECT_TRUE(Ini.ReadSections().isEmpty());
}

TEST_F(IniFileTest, AnUnwritableLocationRaisesTheWriteError)
{
    // Root may write anywhere, so make the folder a regular file.
    Put("not a folder", Dir.filePath(u"file"_s));
    const QString Bad = Dir.filePath(u"file/t.ini"_s);
    TIniFile Ini(Bad);
    try {
        Ini.WriteString(u"S"_s, u"K"_s, u"v"_s);
        FAIL() << "no error";
    } catch (const EIniFileException &E) {
        EXPECT_TRUE(E.Message().startsWith(u"Unable to write to "_s + Bad)) << E.what();
    }
    // The failed change is not kept in memory either.
    EXPECT_EQ(Ini.ReadString(u"S"_s, u"K"_s, u"d"_s), u"d"_s);
}

TEST_F(IniFileTest, AReadOnlyFolderKeepsTheOldFile)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root ignores folder permissions";
    Put("[S]\nK=old\n");
    QFile::setPermissions(Dir.path(), QFile::ReadOwner | QFile::ExeOwner);
    TIniFile Ini(Path);
    EXPECT_THROW(Ini.WriteString(u"S"_s, u"K"_s, u"new"_s), EIniFileException);
    QFile::setPermissions(Dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_EQ(Get(), "[S]\nK=old\n");
    EXPECT_EQ(QDir(Dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST_F(IniFileTest, DamagedFilesAreReadAsFarAsTheyMakeSense)
{
    static const char Raw[] = "\x00\xFF\xFE garbage\n[S\n K = v \r\r\n\x01\x02=\x03\n[T]]\nx=1\n=\n[]\nz=2\n";
    Put(QByteArray(Raw, sizeof Raw - 1));
    TIniFile Ini(Path);
    EXPECT_EQ(Ini.ReadString(u"S"_s, u"K"_s, QString()), u"v"_s);
    EXPECT_EQ(Ini.ReadString(u"T"_s, u"x"_s, QString()), u"1"_s);
    EXPECT_EQ(Ini.ReadString(QString(), u"z"_s, QString()), u"2"_s);
    // A write keeps the lines it does not understand.
    Ini.WriteString(u"T"_s, u"y"_s, u"2"_s);
    const QByteArray After = Get();
    EXPECT_TRUE(After.contains(" garbage\n[S\n")) << After.toStdString();
    EXPECT_TRUE(After.contains("x=1\ny=2\n"));
}
