/*
 * Reads and writes profiles as INI sections named after the profile, in a settings store that is
 * either passed in or the global one. It also holds the comma-text helpers and the folder and
 * extension rules that the scans ask. Every read and write goes through Entry, which packs
 * section, key and default into the one string the store takes. Loading runs under TNoWriteBack so
 * that missing keys are not written into the file. Saving stores the password first, then writes
 * every key, and replaces the legacy "Ignore Dirs" key with "Ignore Folders".
 */
#include "Bib.h"

#include "KtxMisc.h"
#include "KtxSettings.h"
#include "KtxSettingsStores.h"
#include "KtxLogger.h"
#include "PasswordProtect.h"
#include "ServerTimeZone.h"
#include "SyncRecord.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// ReadProfileNames matches this prefix without regard to case, while ProfileSection joins it to
// the name with one blank.
const QString ProfileMarker = u"*Profile*"_s;

// Throws when IniSettings is not set, so every function here that has no store of its own fails
// the same way before settings are opened.
TSettings &GlobalStore()
{
    if (!IniSettings)
        throw Exception(u"Die Einstellungsdatei ist nicht geöffnet."_s);
    return *IniSettings;
}

TSettings &StoreOf(TSettings *Settings)
{
    return Settings ? *Settings : GlobalStore();
}

// The third part is the default a read falls back to: Entry("*Profile* Home", "Lowercase", "0")
// gives "*Profile* Home\rLowercase\r0".
QString Entry(const QString &Section, const QString &Key, const QString &Default = QString())
{
    return Section + u'\r' + Key + u'\r' + Default;
}

// The folder list as one line: "/a/;/b/".
QString FoldersText(const QStringList &Lines)
{
    // trimmed acts on the whole text, not on each item: {"/a/","/b/"} becomes "/a/\n/b/" and then
    // "/a/;/b/".
    return Lines.join(u'\n').trimmed().replace(u'\n', u';');
}

// Anything at or below a blank (control characters and NUL included), a quote or a comma needs
// quotes; an empty item does not, so it is written bare.
bool NeedsQuotes(const QString &Item)
{
    for (QChar C : Item)
        if (C.unicode() <= u' ' || C == u'"' || C == u',')
            return true;
    return false;
}

// Reading a missing value must not write it back.
class TNoWriteBack {
public:
    // The previous flag is saved and restored in the destructor, so nested guards and exceptions
    // leave the store as it was; copies are forbidden so that no second restore happens.
    explicit TNoWriteBack(TSettings &Settings) : FSettings(Settings), FSaved(Settings.WriteBack())
    {
        FSettings.SetWriteBack(false);
    }
    ~TNoWriteBack() { FSettings.SetWriteBack(FSaved); }
    TNoWriteBack(const TNoWriteBack &) = delete;
    TNoWriteBack &operator=(const TNoWriteBack &) = delete;

private:
    TSettings &FSettings;
    bool FSaved;
};

} // namespace

// The order must follow TSshLogin: LoadFromFile turns the text into the index and SaveToFile
// writes by the enum value.
const char16_t *const SshLoginNames[SshLoginCount] = {u"Password", u"Key File", u"Agent"};

QString ProfileSection(const QString &Name)
{
    return ProfileMarker + u' ' + Name;
}

void ReadProfileNames(QStringList &Strings, TSettings *Settings)
{
    QStringList Sections;
    StoreOf(Settings).GetSubEntries(QString(), Sections);
    QStringList Names;
    // The prefix is compared without regard to case and the rest is trimmed, so "*profile*  Home "
    // gives "Home".
    for (const QString &Section : std::as_const(Sections))
        if (QStringView(Section).left(ProfileMarker.size()).compare(ProfileMarker, Qt::CaseInsensitive) == 0)
            Names.append(Section.mid(ProfileMarker.size()).trimmed());
    // The result replaces the list's content; it is not appended.
    Strings = Names;
}

void RemoveProfileSection(const QString &Name, TSettings *Settings)
{
    TSettings &S = StoreOf(Settings);
    {
        // A password in the keyring goes with its section.
        TNoWriteBack Guard(S);
        // Under the guard the read does not write a missing Password key back into the section
        // that is about to go; an empty stored text is passed on as it is.
        ForgetStoredPassword(S.RdString(Entry(ProfileSection(Name), u"Password"_s)));
    }
    S.DelSection(ProfileSection(Name));
}

void DeleteProfile(const QString &Name, TSettings *Settings)
{
    // The key must be built before the section is removed, because THomeProfile loads its trees
    // from that section.
    const TSyncRecordKey Trees = TSyncRecordKey::FromProfile(THomeProfile(Name, Settings));
    RemoveProfileSection(Name, Settings);
    // The record describes the trees; it goes with the last profile naming them.
    QStringList Others;
    ReadProfileNames(Others, Settings);
    // Profiles are matched by the text of their key; the first match keeps the record.
    for (const QString &Other : std::as_const(Others))
        if (TSyncRecordKey::FromProfile(THomeProfile(Other, Settings)).Text() == Trees.Text())
            return;
    TSyncRecord::Forget(Trees);
}

QString CommaText(const QStringList &Strings)
{
    // A lone empty item is written as "" so that FromCommaText reads one empty item back instead
    // of none. An empty list gives "", and {"a b","c"} gives "\"a b\",c".
    if (Strings.size() == 1 && Strings.first().isEmpty())
        return u"\"\""_s;
    QString Result;
    for (qsizetype I = 0; I < Strings.size(); ++I) {
        if (I > 0)
            Result += u',';
        const QString &Item = Strings[I];
        if (NeedsQuotes(Item))
            Result += u'"' + QString(Item).replace(u"\""_s, u"\"\""_s) + u'"';
        else
            Result += Item;
    }
    return Result;
}

QStringList FromCommaText(const QString &Text)
{
    QStringList Result;
    const qsizetype N = Text.size();
    // Blanks are codes 1 to 32; NUL is not a blank, so it ends no item.
    auto IsBlank = [&](qsizetype I) { return I < N && Text[I].unicode() >= 1 && Text[I].unicode() <= u' '; };
    qsizetype P = 0;
    while (IsBlank(P))
        ++P;
    // Blanks separate items just as commas do: "a b" gives {"a","b"}. An unclosed quote takes the
    // rest of the text. For example ` a , "b""c",` gives {"a", "b\"c", ""}.
    while (P < N) {
        QString Item;
        if (Text[P] == u'"') {
            ++P;
            while (P < N) {
                if (Text[P] == u'"') {
                    if (P + 1 < N && Text[P + 1] == u'"') {
                        Item += u'"';
                        P += 2;
                        continue;
                    }
                    ++P;
                    break;
                }
                Item += Text[P++];
            }
        } else {
            const qsizetype Start = P;
            while (P < N && Text[P].unicode() > u' ' && Text[P] != u',')
                ++P;
            Item = Text.mid(Start, P - Start);
        }
        Result.append(Item);
        while (IsBlank(P))
            ++P;
        if (P < N && Text[P] == u',') {
            // A trailing comma stands for one more, empty item; in "a,,b" the empty item between
            // the commas comes from the unquoted branch instead.
            if (P + 1 == N)
                Result.append(QString());
            do
                ++P;
            while (IsBlank(P));
        }
    }
    return Result;
}

// ---- THomeProfile ---------------------------------------------------------

THomeProfile::THomeProfile(const QString &TheName, TSettings *Settings) : Name(TheName), FSettings(Settings)
{
    if (!TheName.isEmpty())
        LoadFromFile();
}

THomeProfile *THomeProfile::Clone(const THomeProfile &Original, const QString &NewName)
{
    // The implicit copy also copies FSettings, so the clone reads and writes the same store as the
    // original.
    auto *Copy = new THomeProfile(Original); // the lists are values: copied by their text
    Copy->Name = NewName;
    return Copy;
}

TSettings &THomeProfile::Store() const
{
    return StoreOf(FSettings);
}

void THomeProfile::LoadFromFile()
{
    TSettings &S = Store();
    // A hand-written profile keeps its keys: reading writes nothing back.
    TNoWriteBack Guard(S);
    const QString Sec = ProfileSection(Name);
    Server = S.RdString(Entry(Sec, u"FTP Server"_s));
    User = S.RdString(Entry(Sec, u"User Name"_s));
    const QString Stored = S.RdString(Entry(Sec, u"Password"_s));
    // Whether the password was saved is known only from a non-empty stored value.
    SavePassword = !Stored.isEmpty();
    Password = SavePassword ? UnprotectPassword(Stored) : QString();
    // Profiles of older versions have neither key: password login.
    const QString Login = S.RdString(Entry(Sec, u"SSH Login"_s)).trimmed();
    // A missing key or an unknown text gives password login; the comparison ignores case and
    // surrounding blanks.
    SshLogin = slPassword;
    for (int I = 0; I < SshLoginCount; ++I)
        if (Login.compare(QString::fromUtf16(SshLoginNames[I]), Qt::CaseInsensitive) == 0)
            SshLogin = TSshLogin(I);
    KeyFile = S.RdString(Entry(Sec, u"SSH Key File"_s));
    FtpSecurity = StrToFtpSecurity(S.RdString(Entry(Sec, u"FTP Security"_s, QString::fromUtf16(FtpSecurityNames[fsFTP]))), fsFTP);
    LocalRoot = S.RdString(Entry(Sec, u"Local Root"_s));
    RemoteRoot = S.RdString(Entry(Sec, u"Remote Root"_s));
    DeleteRemote = S.RdInteger(Entry(Sec, u"Delete Remote"_s, u"0"_s)) != 0;
    Lowercase = S.RdInteger(Entry(Sec, u"Lowercase"_s, u"0"_s)) != 0;
    SyncDeletions = S.RdInteger(Entry(Sec, u"Sync Deletions"_s, u"0"_s)) != 0;
    IgnoreCase = S.RdInteger(Entry(Sec, u"Ignore Case"_s, u"0"_s)) != 0;

    // An older version's folder list; SaveToFile replaces it by "Ignore Folders".
    const QString Legacy = S.RdString(Entry(Sec, u"Ignore Dirs"_s));
    // The legacy comma text takes precedence over the semicolon list; after one SaveToFile only
    // "Ignore Folders" remains.
    if (!Legacy.isEmpty()) {
        IgnoreDirs = FromCommaText(Legacy);
    } else {
        const QString Folders = S.RdString(Entry(Sec, u"Ignore Folders"_s));
        IgnoreDirs = Folders.isEmpty() ? QStringList() : Folders.split(u';');
    }
    IgnoreExtensions = FromCommaText(S.RdString(Entry(Sec, u"Ignore Extensions"_s)));
    IgnoreHiddenDirs = S.RdInteger(Entry(Sec, u"Ignore Hidden Dirs"_s, u"1"_s)) != 0;
    IgnoreDirStart = S.RdString(Entry(Sec, u"Ignore Dir Start"_s, u"_"_s));
    TestFilename = S.RdString(Entry(Sec, u"Test Filename"_s, u"timeslip.txt"_s));
    ListTestFileOnly = S.RdInteger(Entry(Sec, u"List Test File Only"_s, u"1"_s)) != 0;
    ServerTimeZone = S.RdString(Entry(Sec, u"Server Time Zone"_s)).trimmed();
    ServerCharset = S.RdString(Entry(Sec, u"Server Charset"_s)).trimmed();
    bool ConnectionsOk = false;
    const int StoredConnections = S.RdString(Entry(Sec, u"Connections"_s)).trimmed().toInt(&ConnectionsOk);
    // A missing or non-numeric value gives 8, and a stored value is held to 1..8: 0 becomes 1 and
    // 20 becomes 8.
    Connections = ConnectionsOk ? std::clamp(StoredConnections, 1, MaxConnections) : DefaultConnections;
    // Each entry becomes "/name/" and empty entries are dropped, so SkipDir can compare whole
    // prefixes.
    SlashIgnoreDirs();
}

void THomeProfile::SaveToFile()
{
    TSettings &S = Store();
    const QString Sec = ProfileSection(Name);
    QString Previous;
    {
        TNoWriteBack Guard(S);
        Previous = S.RdString(Entry(Sec, u"Password"_s));
    }
    // Stored first: when the key cannot be made, nothing is written. A
    // password saved again moves to the keyring where there is one.
    const QString StoredPassword = SavePassword ? StorePassword(Password, Name, Previous) : QString();
    S.WrString(Entry(Sec, u"FTP Server"_s), Server);
    S.WrString(Entry(Sec, u"User Name"_s), User);
    S.WrString(Entry(Sec, u"Password"_s), StoredPassword);
    S.WrString(Entry(Sec, u"FTP Security"_s), QString::fromUtf16(FtpSecurityNames[FtpSecurity]));
    S.WrString(Entry(Sec, u"SSH Login"_s), QString::fromUtf16(SshLoginNames[SshLogin]));
    S.WrString(Entry(Sec, u"SSH Key File"_s), KeyFile);
    S.WrString(Entry(Sec, u"Local Root"_s), LocalRoot);
    S.WrString(Entry(Sec, u"Remote Root"_s), RemoteRoot);
    S.WrBoolean(Entry(Sec, u"Delete Remote"_s), DeleteRemote);
    S.WrBoolean(Entry(Sec, u"Lowercase"_s), Lowercase);
    S.WrBoolean(Entry(Sec, u"Sync Deletions"_s), SyncDeletions);
    // The key is present only when the option is on; LoadFromFile reads a missing key as off.
    if (IgnoreCase)
        S.WrBoolean(Entry(Sec, u"Ignore Case"_s), IgnoreCase);
    else
        S.DelEntry(Entry(Sec, u"Ignore Case"_s));
    S.WrInteger(Entry(Sec, u"Connections"_s), Connections);

    // The loop runs backwards so that removeAt does not skip an entry, and it rewrites the
    // profile's own list: " a\b " becomes "/a/b/".
    for (qsizetype I = IgnoreDirs.size() - 1; I >= 0; --I) {
        QString Line = IgnoreDirs[I].replace(u'\\', u'/').trimmed();
        if (Line.isEmpty()) {
            IgnoreDirs.removeAt(I);
            continue;
        }
        if (!Line.startsWith(u'/'))
            Line.prepend(u'/');
        if (!Line.endsWith(u'/'))
            Line.append(u'/');
        IgnoreDirs[I] = Line;
    }
    TrimStrings(IgnoreExtensions, toLeft | toRight | toTop | toBottom | toEmptyLines);

    S.WrBoolean(Entry(Sec, u"Ignore Hidden Dirs"_s), IgnoreHiddenDirs);
    S.WrString(Entry(Sec, u"Ignore Folders"_s), FoldersText(IgnoreDirs));
    // The legacy key goes, so the next load reads "Ignore Folders".
    S.DelEntry(Entry(Sec, u"Ignore Dirs"_s));
    S.WrString(Entry(Sec, u"Ignore Extensions"_s), CommaText(IgnoreExtensions));
    S.WrString(Entry(Sec, u"Ignore Dir Start"_s), IgnoreDirStart);
    S.WrString(Entry(Sec, u"Test Filename"_s), TestFilename);
    S.WrBoolean(Entry(Sec, u"List Test File Only"_s), ListTestFileOnly);
    S.WrString(Entry(Sec, u"Server Time Zone"_s), ServerTimeZone.trimmed());
    S.WrString(Entry(Sec, u"Server Charset"_s), ServerCharset.trimmed());
    // The old stored password is dropped only when it was replaced, for example when SavePassword
    // was turned off.
    if (StoredPassword != Previous)
        ForgetStoredPassword(Previous);
}

bool THomeProfile::SkipExtension(const QString &Filename) const
{
    for (const QString &Entry : IgnoreExtensions) {
        const QStringView Line = QStringView(Entry).trimmed();
        if (Line.isEmpty() || Line.size() > Filename.size())
            continue;
        // This is a case-insensitive suffix test: ".TMP" matches "x.tmp", and "tmp" also matches
        // "xtmp". Blank entries never match.
        if (QStringView(Filename).right(Line.size()).compare(Line, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool THomeProfile::SkipDir(const QString &Dir) const
{
    if (IgnoreDirs.isEmpty())
        return false;
    QString D = Dir;
    D.replace(u'\\', u'/');
    qsizetype From = 0, To = D.size();
    while (From < To && D[From] == u'/')
        ++From;
    while (To > From && D[To - 1] == u'/')
        --To;
    if (From == To)
        return false;
    QString A = u"/"_s;
    // Every prefix is tried, so an ignored folder takes everything below it: "a/b/c" checks "/a/",
    // "/a/b/" and "/a/b/c/" without regard to case. "" and "/" never match.
    for (QStringView Part : QStringView(D).sliced(From, To - From).split(u'/')) {
        A += Part + u'/';
        if (IgnoreDirs.contains(A, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

bool THomeProfile::SkipFolderName(const QString &Name) const
{
    if (IgnoreHiddenDirs && Name.startsWith(u'.'))
        return true;
    // The prefix compares without regard to case; with the default "_", "_Build" is skipped, and
    // an empty IgnoreDirStart skips nothing by prefix.
    return !IgnoreDirStart.isEmpty() &&
           QStringView(Name).left(IgnoreDirStart.size()).compare(IgnoreDirStart, Qt::CaseInsensitive) == 0;
}

bool THomeProfile::SkipFolder(const QString &Dir) const
{
    if (SkipDir(Dir))
        return true;
    // The rule is tested on every segment, so a hidden or prefixed folder anywhere on the way down
    // leaves out the whole path.
    for (QStringView Part : QStringView(Dir).split(u'/', Qt::SkipEmptyParts))
        if (SkipFolderName(Part.toString()))
            return true;
    return false;
}

bool THomeProfile::MakesNoSense() const
{
    // RemoteRoot and Password may be empty.
    return Server.isEmpty() || User.isEmpty() || LocalRoot.isEmpty();
}

void THomeProfile::SlashIgnoreDirs(QStringList &Strings)
{
    for (qsizetype I = Strings.size() - 1; I >= 0; --I) {
        QString Line = Strings[I].trimmed();
        if (Line.isEmpty()) {
            Strings.removeAt(I);
            continue;
        }
        if (!Line.startsWith(u'/'))
            Line.prepend(u'/');
        if (!Line.endsWith(u'/'))
            Line.append(u'/');
        Strings[I] = Line;
    }
}
