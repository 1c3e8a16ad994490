/*
 * Tests how THomeProfile reads and writes its section of an INI file, how passwords are sealed
 * with a key file, how profiles are listed and deleted, and the skip rules and comma-list helpers
 * the profile uses. The fixture points XDG_CONFIG_HOME into a temporary folder before it opens the
 * settings, so the key file lands there. WriteIni replaces the file with exact bytes and reopens
 * it. Read looks values up through a separate settings object, so assertions see the text on disk.
 * The ProfileRules and CommaText tests need no file and use plain test functions.
 */
#include "Bib.h"
#include "KtxSettingsStores.h"
#include "PasswordProtect.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

// A real INI file in a temporary folder, and the key file redirected there
// too: the tests never touch the user's own configuration.
class Profile : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Dir.isValid());
        // The old value and whether the variable was set at all are kept apart, because an empty
        // value and an unset variable read alike through qgetenv.
        FSavedXdg = qgetenv("XDG_CONFIG_HOME");
        FHadXdg = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(Dir.filePath(u"config"_s)));
        Ini = std::make_unique<TIniSettings>(IniPath(), true);
    }
    void TearDown() override
    {
        if (FHadXdg)
            qputenv("XDG_CONFIG_HOME", FSavedXdg);
        else
            qunsetenv("XDG_CONFIG_HOME");
    }
    QString IniPath() const { return Dir.filePath(u"Veldrun.ini"_s); }
    // The open settings object is dropped before the file is overwritten and a new one is made
    // afterwards, so later reads start from exactly Text.
    void WriteIni(const QByteArray &Text)
    {
        Ini.reset();
        QFile F(IniPath());
        ASSERT_TRUE(F.open(QIODevice::WriteOnly));
        F.write(Text);
        F.close();
        Ini = std::make_unique<TIniSettings>(IniPath(), true);
    }
    // Keys are addressed as section and key joined by a carriage return.
    QString Read(const QString &Section, const QString &Key)
    {
        TIniSettings Fresh(IniPath(), false);
        return Fresh.RdString(Section + u'\r' + Key);
    }
    QByteArray FileText() const
    {
        QFile F(IniPath());
        return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray();
    }

    QTemporaryDir Dir;
    std::unique_ptr<TIniSettings> Ini;

private:
    QByteArray FSavedXdg;
    bool FHadXdg = false;
};

} // namespace

TEST_F(Profile, NewProfileHasTheDefaultsAndReadsNothing)
{
    // An empty name gives a profile with only defaults. The last check shows that building it
    // creates no INI file.
    THomeProfile P(QString(), Ini.get());
    EXPECT_TRUE(P.Name.isEmpty());
    EXPECT_TRUE(P.IgnoreHiddenDirs);
    EXPECT_EQ(P.IgnoreDirStart, u"_"_s);
    EXPECT_EQ(P.TestFilename, u"timeslip.txt"_s);
    EXPECT_TRUE(P.ListTestFileOnly);
    EXPECT_EQ(P.FtpSecurity, fsFTP);
    EXPECT_FALSE(P.DeleteRemote || P.Lowercase || P.SavePassword || P.SyncDeletions);
    EXPECT_EQ(P.Connections, 8);
    EXPECT_TRUE(P.Server.isEmpty() && P.Password.isEmpty() && P.IgnoreDirs.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(IniPath()));
}

TEST_F(Profile, SaveAndLoadRoundTripInTheFileLayout)
{
    THomeProfile P(u"Web"_s, Ini.get());
    P.Server = u"example.org:2121"_s;
    P.User = u"anna"_s;
    P.Password = u"geheim ö\"x"_s;
    P.SavePassword = true;
    P.FtpSecurity = fsSFTP;
    P.LocalRoot = u"/home/anna/web/"_s;
    P.RemoteRoot = u"/htdocs/"_s;
    P.DeleteRemote = true;
    P.SyncDeletions = true;
    P.IgnoreDirs = {u"a\\b"_s, u" /c/ "_s, u""_s};
    P.IgnoreExtensions = {u" .bak "_s, u""_s, u"with blank"_s};
    P.IgnoreDirStart = QString();
    P.ServerTimeZone = u"Europe/Berlin"_s;
    P.Connections = 3;
    // The stored forms differ from the fields. Ignore Folders is slashed, with backslashes turned
    // to slashes, blanks trimmed and empty entries dropped, and the entries are joined by ';'.
    // Ignore Extensions is a comma text that quotes the entry containing a blank. The password is
    // stored with an enc1: prefix and never in plain text.
    P.SaveToFile();

    const QString Sec = u"*Profile* Web"_s;
    EXPECT_EQ(Read(Sec, u"FTP Security"_s), u"SFTP"_s);
    EXPECT_EQ(Read(Sec, u"Server Time Zone"_s), u"Europe/Berlin"_s);
    EXPECT_EQ(Read(Sec, u"Delete Remote"_s), u"1"_s);
    EXPECT_EQ(Read(Sec, u"Lowercase"_s), u"0"_s);
    EXPECT_EQ(Read(Sec, u"Sync Deletions"_s), u"1"_s);
    EXPECT_EQ(Read(Sec, u"Connections"_s), u"3"_s);
    EXPECT_EQ(Read(Sec, u"Ignore Folders"_s), u"/a/b/;/c/"_s);
    EXPECT_EQ(Read(Sec, u"Ignore Extensions"_s), u".bak,\"with blank\""_s);
    const QString Stored = Read(Sec, u"Password"_s);
    EXPECT_TRUE(Stored.startsWith(u"enc1:"_s));
    EXPECT_FALSE(FileText().contains("geheim")) << "the password is never stored in the clear";

    THomeProfile Q(u"Web"_s, Ini.get());
    EXPECT_EQ(Q.Server, P.Server);
    EXPECT_EQ(Q.User, P.User);
    EXPECT_EQ(Q.Password, P.Password);
    EXPECT_TRUE(Q.SavePassword);
    EXPECT_EQ(Q.FtpSecurity, fsSFTP);
    EXPECT_EQ(Q.LocalRoot, P.LocalRoot);
    EXPECT_EQ(Q.RemoteRoot, P.RemoteRoot);
    EXPECT_TRUE(Q.DeleteRemote);
    EXPECT_TRUE(Q.SyncDeletions);
    EXPECT_EQ(Q.IgnoreDirs, (QStringList{u"/a/b/"_s, u"/c/"_s}));
    EXPECT_EQ(Q.IgnoreExtensions, (QStringList{u".bak"_s, u"with blank"_s}));
    EXPECT_TRUE(Q.IgnoreDirStart.isEmpty());
    EXPECT_EQ(Q.ServerTimeZone, u"Europe/Berlin"_s);
    EXPECT_EQ(Q.Connections, 3);

    // Clone hands back a new object that the unique_ptr owns. Clearing the copy's list leaves Q's
    // two entries, so the lists are not shared.
    std::unique_ptr<THomeProfile> Copy(THomeProfile::Clone(Q, u"Copy"_s));
    EXPECT_EQ(Copy->Name, u"Copy"_s);
    EXPECT_EQ(Copy->IgnoreDirs, Q.IgnoreDirs);
    Copy->IgnoreDirs.clear();
    EXPECT_EQ(Q.IgnoreDirs.size(), 2) << "the clone owns its own lists";
}

TEST_F(Profile, ConnectionsOutsideTheRangeAreClampedAndJunkGivesTheDefault)
{
    WriteIni("[*Profile* Zero]\nConnections=0\n[*Profile* Many]\nConnections=99\n"
             "[*Profile* One]\nConnections= 1\n[*Profile* Junk]\nConnections=viele\n");
    const struct {
        const char16_t *Name;
        int Connections;
    } Cases[] = {{u"Zero", 1}, {u"Many", 8}, {u"One", 1}, {u"Junk", 8}, {u"Missing", 8}};
    for (const auto &C : Cases)
        EXPECT_EQ(THomeProfile(QString::fromUtf16(C.Name), Ini.get()).Connections, C.Connections)
            << QString::fromUtf16(C.Name).toStdString();
}

TEST_F(Profile, SshLoginRoundTripsAndOlderProfilesLogInWithThePassword)
{
    WriteIni("[*Profile* Old]\nFTP Security=SFTP\n[*Profile* Odd]\nFTP Security=SFTP\nSSH Login=Zauberei\n"
             "[*Profile* Agent]\nFTP Security=SFTP\nSSH Login= agent \n"
             "[*Profile* Ftp]\nFTP Security=FTP\nSSH Login=Agent\n");
    const struct {
        const char16_t *Name;
        TSshLogin Login;
    } Cases[] = {{u"Old", slPassword}, {u"Odd", slPassword}, {u"Agent", slAgent}, {u"Ftp", slPassword}};
    for (const auto &C : Cases)
        EXPECT_EQ(THomeProfile(QString::fromUtf16(C.Name), Ini.get()).Login(), C.Login)
            << QString::fromUtf16(C.Name).toStdString();

    THomeProfile P(u"Key"_s, Ini.get());
    P.FtpSecurity = fsSFTP;
    P.SshLogin = slKeyFile;
    P.KeyFile = u"/home/anna/.ssh/id web"_s;
    P.SaveToFile();
    // slKeyFile is written as the text "Key File" and read back to the same value, together with a
    // key path that contains a blank.
    EXPECT_EQ(Read(u"*Profile* Key"_s, u"SSH Login"_s), u"Key File"_s);
    const THomeProfile Q(u"Key"_s, Ini.get());
    EXPECT_EQ(Q.Login(), slKeyFile);
    EXPECT_EQ(Q.KeyFile, P.KeyFile);
}

// With SavePassword off, no Password value is written, and the reloaded profile has neither a
// password nor SavePassword.
TEST_F(Profile, PasswordOnlyWhenAskedToSaveIt)
{
    THomeProfile P(u"P"_s, Ini.get());
    P.Password = u"typed at the prompt"_s;
    P.SavePassword = false;
    P.SaveToFile();
    EXPECT_TRUE(Read(u"*Profile* P"_s, u"Password"_s).isEmpty());
    THomeProfile Q(u"P"_s, Ini.get());
    EXPECT_FALSE(Q.SavePassword);
    EXPECT_TRUE(Q.Password.isEmpty());
}

TEST_F(Profile, StoredPasswordForms)
{
    WriteIni("[*Profile* Hex]\nPassword=616263\n"
             "[*Profile* Broken]\nPassword=enc1:AAAA\n"
             "[*Profile* Junk]\nPassword=xyz\n");
    const struct {
        const char16_t *Name;
        const char16_t *Password;
    } Cases[] = {{u"Hex", u"abc"}, {u"Broken", u""}, {u"Junk", u""}};
    for (const auto &C : Cases) {
        THomeProfile P(QString::fromUtf16(C.Name), Ini.get());
        EXPECT_EQ(P.Password, QString::fromUtf16(C.Password));
        EXPECT_TRUE(P.SavePassword) << "a stored value that does not open asks the user";
    }

    // Sealed with another key: reads as empty, so the user is asked.
    THomeProfile P(u"Moved"_s, Ini.get());
    P.Password = u"pw"_s;
    P.SavePassword = true;
    P.SaveToFile();
    // Without the key file that sealed it, the stored password no longer opens and reads as empty.
    QFile::remove(SecretKeyFile());
    EXPECT_TRUE(THomeProfile(u"Moved"_s, Ini.get()).Password.isEmpty());
}

// The first ProtectPassword call leaves a key file that stat finds, with mode 0600, under the
// redirected folder. Two seals of the same text differ, and an empty password round-trips as
// empty.
TEST_F(Profile, KeyFileIsPrivateAndReused)
{
    const QString Sealed = ProtectPassword(u"pw"_s);
    struct stat St {};
    ASSERT_EQ(::stat(QFile::encodeName(SecretKeyFile()).constData(), &St), 0);
    EXPECT_EQ(St.st_mode & 0777, 0600u);
    EXPECT_TRUE(SecretKeyFile().startsWith(Dir.path()));
    EXPECT_EQ(UnprotectPassword(Sealed), u"pw"_s);
    EXPECT_NE(ProtectPassword(u"pw"_s), Sealed) << "a fresh nonce each time";
    EXPECT_EQ(UnprotectPassword(ProtectPassword(QString())), QString());
}

// The legacy comma-separated Ignore Dirs key is still read and each entry is slashed. The default
// TestFilename and SyncDeletions off apply to the missing keys.
TEST_F(Profile, ReadingNeverRewritesAndSavingMigratesIgnoreDirs)
{
    const QByteArray HandWritten = "[*Profile* Old]\nFTP Server=h\nIgnore Dirs=logs,tmp\n";
    WriteIni(HandWritten);
    THomeProfile P(u"Old"_s, Ini.get());
    EXPECT_EQ(P.IgnoreDirs, (QStringList{u"/logs/"_s, u"/tmp/"_s}));
    EXPECT_EQ(P.TestFilename, u"timeslip.txt"_s);
    // A profile from before the sync record does not start deleting files.
    EXPECT_FALSE(P.SyncDeletions);
    EXPECT_EQ(FileText(), HandWritten) << "reading a hand-written profile writes nothing back";

    // Saving writes the new key and drops the legacy one. The next block shows the new key's
    // entries are slashed on reading too.
    P.SaveToFile();
    EXPECT_EQ(Read(u"*Profile* Old"_s, u"Ignore Folders"_s), u"/logs/;/tmp/"_s);
    EXPECT_FALSE(FileText().contains("Ignore Dirs")) << "the legacy key goes when the profile is saved";

    WriteIni("[*Profile* New]\nIgnore Folders=/a/;b\n");
    THomeProfile Q(u"New"_s, Ini.get());
    EXPECT_EQ(Q.IgnoreDirs, (QStringList{u"/a/"_s, u"/b/"_s}));
    Q.SaveToFile();
    EXPECT_EQ(Read(u"*Profile* New"_s, u"Ignore Folders"_s), u"/a/;/b/"_s);
    EXPECT_FALSE(FileText().contains("Ignore Dirs")) << "the legacy key is never written";
}

TEST_F(Profile, SecurityTextIsTrimmedAndCaseInsensitive)
{
    // The section prefix and the value are matched without regard to case, and blanks around the
    // value are trimmed. FTPS maps to fsFTPS, and an unknown value falls back to fsFTP.
    WriteIni("[*profile* S]\nFTP Security=  sftp \n[*Profile* T]\nFTP Security=FTPS\n"
             "[*Profile* U]\nFTP Security=TLS\n");
    EXPECT_EQ(THomeProfile(u"S"_s, Ini.get()).FtpSecurity, fsSFTP) << "section names ignore case too";
    EXPECT_EQ(THomeProfile(u"T"_s, Ini.get()).FtpSecurity, fsFTPS) << "no longer read as plain FTP";
    EXPECT_EQ(THomeProfile(u"U"_s, Ini.get()).FtpSecurity, fsFTP);
}

TEST_F(Profile, ProfileNamesAndDeletion)
{
    WriteIni("[*Global*]\nLast Profile=A\n[*PROFILE* Test]\nUser Name=u\n[*Profile*   Spaced  ]\n"
             "[*Profile* B]\nFTP Server=s\n[Other]\n");
    // ReadProfileNames replaces the list's contents, so "stale" goes. It takes every section whose
    // prefix matches *Profile* in any case, trims the name and keeps file order. *Global* and
    // Other are skipped.
    QStringList Names{u"stale"_s};
    ReadProfileNames(Names, Ini.get());
    EXPECT_EQ(Names, (QStringList{u"Test"_s, u"Spaced"_s, u"B"_s}));

    // Deleting a profile removes only its section. Last Profile still names "A".
    DeleteProfile(u"B"_s, Ini.get());
    ReadProfileNames(Names, Ini.get());
    EXPECT_EQ(Names, (QStringList{u"Test"_s, u"Spaced"_s}));
    EXPECT_EQ(Read(u"*Global*"_s, u"Last Profile"_s), u"A"_s);
}

TEST(ProfileRules, SkipDirMatchesTheFolderAndEverythingBelowIt)
{
    THomeProfile P;
    P.IgnoreDirs = {u"/Logs/"_s};
    const struct {
        const char16_t *Dir;
        bool Skip;
    } Cases[] = {{u"logs/", true}, {u"logs/2020/", true}, {u"LOGS", true}, {u"\\logs\\x\\", true},
                 {u"sub/logs/", false}, {u"", false}, {u"logsx/", false}};
    for (const auto &C : Cases)
        EXPECT_EQ(P.SkipDir(QString::fromUtf16(C.Dir)), C.Skip) << QString::fromUtf16(C.Dir).toStdString();
}

TEST(ProfileRules, SkipExtensionIsAPlainEndingTest)
{
    THomeProfile P;
    // Entries are trimmed and compared to the file name's ending without regard to case, and empty
    // entries are ignored. The stored list itself is left as it was.
    P.IgnoreExtensions = {u"  .BAK  "_s, u""_s, u"~"_s};
    EXPECT_TRUE(P.SkipExtension(u"a.bak"_s));
    EXPECT_EQ(P.IgnoreExtensions.first(), u"  .BAK  "_s) << "a query changes nothing (several threads read it)";
    EXPECT_TRUE(P.SkipExtension(u"notes.txt~"_s));
    EXPECT_FALSE(P.SkipExtension(u"bak"_s)) << "a line longer than the name never matches";
    EXPECT_FALSE(P.SkipExtension(u"a.bak.txt"_s));
}

TEST(ProfileRules, MakesNoSenseWithoutServerUserOrLocalRoot)
{
    // Only the missing LocalRoot is tried here: clearing it turns MakesNoSense true.
    THomeProfile P;
    P.Server = u"s"_s;
    P.User = u"u"_s;
    P.LocalRoot = u"/l/"_s;
    EXPECT_FALSE(P.MakesNoSense());
    P.LocalRoot.clear();
    EXPECT_TRUE(P.MakesNoSense());
}

TEST(ProfileRules, SlashIgnoreDirs)
{
    // SlashIgnoreDirs trims entries, drops blank ones and wraps each in slashes, leaving
    // backslashes alone. Turning "a\\b" into "/a/b/" in the save test happens on another path.
    QStringList L{u" a "_s, u""_s, u"/b"_s, u"c\\d"_s, u"   "_s};
    THomeProfile::SlashIgnoreDirs(L);
    EXPECT_EQ(L, (QStringList{u"/a/"_s, u"/b/"_s, u"/c\\d/"_s}));
}

TEST(CommaText, RoundTripsAndReadsLooseInput)
{
    // The round trip holds for an empty list, a lone empty item, and items holding a blank, a
    // comma or a quote.
    const QStringList Lists[] = {{}, {u""_s}, {u"a"_s, u"b c"_s, u"d,e"_s, u"q\"x"_s, u""_s, u"z"_s}};
    for (const QStringList &L : Lists)
        EXPECT_EQ(FromCommaText(CommaText(L)), L) << CommaText(L).toStdString();
    EXPECT_EQ(CommaText({u""_s}), u"\"\""_s);
    EXPECT_EQ(CommaText({u"a b"_s, u"c"_s}), u"\"a b\",c"_s);
    // Loose input is read item by item: unquoted blanks separate items, a trailing comma adds an
    // empty item, and an unterminated quote takes the rest of the text.
    EXPECT_EQ(FromCommaText(u"  a  b ,c,"_s), (QStringList{u"a"_s, u"b"_s, u"c"_s, u""_s}));
    EXPECT_EQ(FromCommaText(u"\"unterminated"_s), (QStringList{u"unterminated"_s}));
}
