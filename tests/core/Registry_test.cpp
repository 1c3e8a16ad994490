// The registry layer over one file, and TRegistrySettings on it.

#include "KtxSettingsStores.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace {

// Dir is declared before Path, so it is built first and Path's initialiser can use it; the
// "Veldrun" folder below it exists only after Put or a first write.
class RegistryTest : public ::testing::Test {
protected:
    QTemporaryDir Dir;
    QString Path = Dir.filePath(u"Veldrun/registry.ini"_s);

    void Put(const QByteArray &Bytes)
    {
        TRegistryFile(Path).CreateKey(hkCurrentUser, u"x"_s); // makes the folder
        QFile F(Path);
        ASSERT_TRUE(F.open(QIODevice::WriteOnly | QIODevice::Truncate));
        F.write(Bytes);
    }
    // A missing file gives a marker that equals no expected content, not even an empty file.
    QByteArray Get(const QString &File = QString())
    {
        QFile F(File.isEmpty() ? Path : File);
        return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray("<missing>");
    }
};

} // namespace

// Slashes become backslashes, one leading and one trailing separator are ensured, and repeated
// separators collapse, so "//" and "" both end as a single backslash.
TEST_F(RegistryTest, KeyPrefixIsNormalised)
{
    const struct {
        const char16_t *Given, *Normalised;
    } Cases[] = {
        {u"Software/Orvelle/Veldrun", u"\\Software\\Orvelle\\Veldrun\\"},
        {u"\\Software\\Orvelle\\", u"\\Software\\Orvelle\\"},
        {u"//", u"\\"},
        {u"", u"\\"},
    };
    for (const auto &C : Cases)
        EXPECT_EQ(TRegistrySettings(QString::fromUtf16(C.Given), hkCurrentUser, rr6432, Path).KeyPrefix(),
                  QString::fromUtf16(C.Normalised));
    // There is no second registry view here.
    EXPECT_EQ(TRegistrySettings(u"x"_s, hkCurrentUser, rr6464, Path).Win32Root(), rr6432);
}

// In an entry, "\r" separates the key path from the value name, and both "/" and "\" split
// subkeys; "Forms/Sub\\" ends as key Forms\Sub. The file holds one section per key, named with the
// root, and every value carries a type tag such as sz: or dword:.
TEST_F(RegistryTest, EntriesAddressValuesBelowThePrefix)
{
    TRegistrySettings Reg(u"Software/Orvelle/Veldrun"_s, hkCurrentUser, rr6464, Path);
    Reg.WrString(u"Forms\rFrmMain"_s, u"10,20,800,600,0,0"_s);
    Reg.WrInteger(u"Forms/Sub\\\rFrmMain.Width"_s, 250);
    EXPECT_EQ(Get(), "[HKEY_CURRENT_USER\\Software\\Orvelle\\Veldrun\\Forms]\n"
                     "FrmMain=sz:10,20,800,600,0,0\n"
                     "[HKEY_CURRENT_USER\\Software\\Orvelle\\Veldrun\\Forms\\Sub]\n"
                     "FrmMain.Width=dword:250\n");
    TRegistryFile File(Path);
    // Lookup ignores case in both the key path and the value name.
    EXPECT_EQ(File.ReadValue(hkCurrentUser, u"software\\ORVELLE\\Veldrun\\forms"_s, u"frmmain"_s),
              TRegValue::String(u"10,20,800,600,0,0"_s));
    EXPECT_FALSE(File.KeyExists(hkLocalMachine, u"Software"_s));
    EXPECT_EQ(Reg.SettingsDisplayStr(u"Forms\rFrmMain"_s),
              u"HKEY_CURRENT_USER\\Software\\Orvelle\\Veldrun\\Forms → FrmMain"_s);
}

// A third "\r" part is the default; a missing value returns it and, with write-back on, stores it
// with the type of the read: Int for RdInteger, String for RdString.
TEST_F(RegistryTest, ValuesKeepTheirTypeAndReadsWriteDefaultsBack)
{
    TRegistrySettings Reg(u"App"_s, hkCurrentUser, rr6432, Path);
    EXPECT_EQ(Reg.RdInteger(u"Forms\rPanel.Width\r-1"_s), -1);
    EXPECT_EQ(Reg.RdString(u"Forms\rName\rdef"_s), u"def"_s);
    TRegistryFile File(Path);
    EXPECT_EQ(File.ReadValue(hkCurrentUser, u"App\\Forms"_s, u"Panel.Width"_s), TRegValue::Int(-1));
    EXPECT_EQ(File.ReadValue(hkCurrentUser, u"App\\Forms"_s, u"Name"_s), TRegValue::String(u"def"_s));

    Reg.SetWriteBack(false);
    Reg.WrBoolean(u"S\rFlag"_s, true);
    // A boolean is stored as dword 1.
    EXPECT_EQ(File.ReadValue(hkCurrentUser, u"App\\S"_s, u"Flag"_s), TRegValue::Int(1));
    // A value of another type counts as nothing stored.
    EXPECT_EQ(Reg.RdString(u"S\rFlag\rtext"_s), u"text"_s);
    Reg.WrString(u"S\rText"_s, u"12"_s);
    // The string "12" is not parsed as a number: a type mismatch reads as missing, so the default
    // 7 is returned.
    EXPECT_EQ(Reg.RdInteger(u"S\rText\r7"_s), 7);

    // Re-reading a stored default does not rewrite the file.
    Reg.SetWriteBack(true);
    // The stamp taken before and after shows that storing an equal value again does not rewrite
    // the file.
    const TFileStamp Before = TFileStamp::Of(Path);
    EXPECT_EQ(Reg.RdInteger(u"Forms\rPanel.Width\r-1"_s), -1);
    EXPECT_EQ(TFileStamp::Of(Path), Before);
}

// The names and texts hold '=', ';', brackets, '%', '@', an empty string, non-ASCII, a tab and CR
// LF. A second instance reads them, so they pass through the file format, and the subentry list
// keeps write order.
TEST_F(RegistryTest, NamesAndTextsWithSpecialCharactersRoundTrip)
{
    TRegistrySettings Reg(u"App"_s, hkCurrentUser, rr6432, Path);
    const QStringList Texts{u" a=b; [c] 100% "_s, u"@"_s, QString(), u"Grüße\t€"_s};
    for (const QString &Name : Texts)
        Reg.WrString(u"K[1]; x\r"_s + Name, Name + u" \r\nline "_s);
    TRegistrySettings Other(u"App"_s, hkCurrentUser, rr6432, Path);
    for (const QString &Name : Texts)
        EXPECT_EQ(Other.RdString(u"K[1]; x\r"_s + Name), Name + u" \r\nline "_s) << Name.toStdString();
    QStringList Names;
    Other.GetSubEntries(u"K[1]; x"_s, Names);
    EXPECT_EQ(Names, Texts);
    EXPECT_FALSE(Reg.Registry().IsCorrupt());
}

// With no stored value, the default text is split at "\n" into lines.
TEST_F(RegistryTest, ListsAndBlobsAreBinaryValues)
{
    TRegistrySettings Reg(u"App"_s, hkCurrentUser, rr6432, Path);
    Reg.SetWriteBack(false);
    QStringList Lines;
    Reg.RdStrings(u"S\rList"_s, Lines, u"x\ny"_s);
    EXPECT_EQ(Lines, QStringList({u"x"_s, u"y"_s}));

    Reg.WrStrings(u"S\rList"_s, QStringList({u"  a"_s, u"ü"_s}), {});
    // A list is stored as binary UTF-8 with CR LF after each line, leading spaces kept; "ü" takes
    // the two bytes C3 BC.
    EXPECT_EQ(Reg.RdBinary(u"S\rList"_s), QByteArray("  a\r\n\xC3\xBC\r\n"));
    Reg.RdStrings(u"S\rList"_s, Lines, u"x"_s);
    EXPECT_EQ(Lines, QStringList({u"  a"_s, u"ü"_s}));
    Reg.WrStrings(u"S\rList"_s, QStringList(), {});
    // An empty list written back reads as empty and not as the default "x".
    Reg.RdStrings(u"S\rList"_s, Lines, u"x"_s);
    EXPECT_TRUE(Lines.isEmpty());

    // The explicit length 8 keeps the leading NUL byte and everything after it.
    const QByteArray Data("\x00\x01\xFF blob", 8);
    Reg.WrBlobBytes(u"S\rBlob"_s, Data);
    EXPECT_EQ(Reg.RdBlobBytes(u"S\rBlob"_s), Data);
    Reg.WrBlobText(u"S\rText"_s, u"Grüße"_s);
    EXPECT_EQ(Reg.RdBlobText(u"S\rText"_s), u"Grüße"_s);
    EXPECT_TRUE(Reg.RdBinary(u"S\rMissing"_s).isEmpty());
}

// Subkeys come before values, in creation order (B before A). "Forms/b" matches the existing B,
// ignoring case, so no third subkey appears; "forms/B" likewise deletes B with its Deep subkey.
TEST_F(RegistryTest, SubEntriesListSubkeysFirstAndDeletionTakesTheSubtree)
{
    TRegistrySettings Reg(u"App"_s, hkCurrentUser, rr6432, Path);
    Reg.WrString(u"Forms\rValue"_s, u"v"_s);
    Reg.WrString(u"Forms/B/Deep\rX"_s, u"1"_s);
    Reg.WrString(u"Forms/A\rY"_s, u"2"_s);
    Reg.WrString(u"Forms/b\rZ"_s, u"3"_s);
    QStringList Names;
    Reg.GetSubEntries(u"Forms"_s, Names);
    EXPECT_EQ(Names, QStringList({u"B"_s, u"A"_s, u"Value"_s}));
    Reg.GetSubEntries(u"Nowhere"_s, Names);
    EXPECT_TRUE(Names.isEmpty());

    Reg.DelSection(u"forms/B"_s);
    Reg.GetSubEntries(u"Forms"_s, Names);
    EXPECT_EQ(Names, QStringList({u"A"_s, u"Value"_s}));
    EXPECT_FALSE(Reg.Registry().KeyExists(hkCurrentUser, u"App\\Forms\\B\\Deep"_s));

    // Deleting a value leaves its key, created if need be.
    Reg.DelEntry(u"Forms/A\rY"_s);
    // Deleting a value under a key that does not exist creates that key.
    Reg.DelEntry(u"Fresh\rNothing"_s);
    EXPECT_TRUE(Reg.Registry().KeyExists(hkCurrentUser, u"App\\Forms\\A"_s));
    EXPECT_TRUE(Reg.Registry().KeyExists(hkCurrentUser, u"App\\Fresh"_s));
    Reg.GetSubEntries(u"Forms/A"_s, Names);
    EXPECT_TRUE(Names.isEmpty());
}

// The default file resolves to $XDG_CONFIG_HOME/Veldrun/registry.ini, the fixture's Path. A null
// saved value means the variable was unset, which is why the end unsets it rather than setting it
// empty.
TEST_F(RegistryTest, DefaultFileFollowsXdgConfigHome)
{
    const QByteArray Saved = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(Dir.path()));
    EXPECT_EQ(DefaultRegistryFileName(), Path);
    EXPECT_FALSE(TRegistrySettings::KeyExists(u"Software/Orvelle"_s));
    TRegistrySettings(u"Software/Orvelle/Veldrun"_s).WrInteger(u"Forms\rW"_s, 1);
    // The static check normalises the prefix too, so leading and trailing slashes do not matter.
    EXPECT_TRUE(TRegistrySettings::KeyExists(u"/Software/Orvelle/"_s));
    EXPECT_TRUE(QFile::exists(Path));
    if (Saved.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", Saved);
}

// The bad inputs are a line that is not name=value, undecodable bytes, a value before any section,
// an unknown root and an unknown type tag. Any one of them makes the whole file read as empty:
// Garbage's valid W=dword:12 still yields 5.
TEST_F(RegistryTest, AnUnparsableFileReadsEmptyAndIsKeptUntilTheFirstWrite)
{
    const QByteArray Garbage("[HKEY_CURRENT_USER\\App\\Forms]\nW=dword:12\nthis is not a value line\n");
    for (const QByteArray &Bad : {Garbage, QByteArray("\xFF\xFE\x00garbage", 10), QByteArray("W=dword:1\n"),
                                  QByteArray("[NOT_A_ROOT\\x]\n"), QByteArray("[HKEY_CURRENT_USER\\A]\nW=qword:1\n")}) {
        Put(Bad);
        TRegistrySettings Reg(u"App"_s, hkCurrentUser, rr6432, Path);
        EXPECT_EQ(Reg.RdInteger(u"Forms\rW\r5"_s), 5);
        EXPECT_TRUE(Reg.Registry().IsCorrupt());
        EXPECT_EQ(Get(), Bad); // write-back did not replace it
    }
    // The first real write replaces the file with only the new content and keeps the old bytes in
    // a ".corrupt" copy.
    Put(Garbage);
    TRegistrySettings Reg(u"App"_s, hkCurrentUser, rr6432, Path);
    Reg.WrInteger(u"Forms\rW"_s, 7);
    EXPECT_EQ(Get(), "[HKEY_CURRENT_USER\\App\\Forms]\nW=dword:7\n");
    EXPECT_EQ(Get(Path + u".corrupt"_s), Garbage);
    EXPECT_FALSE(Reg.Registry().IsCorrupt());
}

// Put("") makes Path a regular file, so a file below it cannot be created; writes throw, while
// reads, even with write-back, still return defaults without throwing.
TEST_F(RegistryTest, WriteErrorsRaiseAndReadsStillYieldDefaults)
{
    Put("");
    TRegistrySettings Reg(u"App"_s, hkCurrentUser, rr6432, Path + u"/below-a-file.ini"_s);
    EXPECT_THROW(Reg.WrString(u"S\rK"_s, u"v"_s), ERegistryException);
    EXPECT_EQ(Reg.RdString(u"S\rK\rd"_s), u"d"_s);
    EXPECT_EQ(Reg.RdInteger(u"S\rN\r4"_s), 4);
}

// Second's write shows in First without reopening, so each read consults the file rather than a
// snapshot held by the instance.
TEST_F(RegistryTest, ChangesOfAnotherProcessAreSeen)
{
    TRegistrySettings First(u"App"_s, hkCurrentUser, rr6432, Path);
    TRegistrySettings Second(u"App"_s, hkCurrentUser, rr6432, Path);
    EXPECT_EQ(First.RdInteger(u"S\rN\r1"_s), 1);
    Second.WrInteger(u"S\rN"_s, 2);
    EXPECT_EQ(First.RdInteger(u"S\rN\r1"_s), 2);
}
