// "veldrun profile add|set|show|remove|password": profiles without the window.
// Settings are "key=value" words in the manner of rclone's "config create";
// "--key value" is taken as well. A password never comes from the arguments.

#include "AppStores.h"
#include "CommandLine.h"
#include "CommandLineView.h"

#include "Bib.h"
#include "KtxMisc.h"
#include "KtxSettingsStores.h"
#include "PasswordProtect.h"
#include "ServerAddress.h"
#include "ServerTimeZone.h"

#include <QDir>
#include <QFileInfo>
#include <QStringEncoder>

#include <functional>

using namespace Qt::StringLiterals;

namespace {

// Wraps the text in the low and high quotation marks (U+201E, U+201C) that all messages here use.
QString Quoted(const QString &Text)
{
    return u"\u201E"_s + Text + u"\u201C"_s;
}

// Same shape as the main parser's usage errors: mode cmUsageError and the text with the help hint,
// with every other field at its default.
TCommandLine ProfileUsage(const QString &Text)
{
    TCommandLine Cmd;
    Cmd.Mode = cmUsageError;
    Cmd.Error = Text + u" (veldrun --help zeigt die Aufrufformen)"_s;
    return Cmd;
}

// Empty when Text is a yes or no; Value gets it.
QString ParseBool(const QString &Text, bool &Value)
{
    // Case and surrounding spaces are ignored, so " JA " is true. On an unknown word Value is left
    // untouched and the error text is returned.
    const QString T = Text.trimmed().toLower();
    if (T == u"1"_s || T == u"ja"_s || T == u"yes"_s || T == u"on"_s || T == u"true"_s)
        Value = true;
    else if (T == u"0"_s || T == u"nein"_s || T == u"no"_s || T == u"off"_s || T == u"false"_s)
        Value = false;
    else
        return u"erwartet ja oder nein"_s;
    return QString();
}

// Writes ja or nein, both of which ParseBool reads back, so Show's output can be passed to set.
QString BoolText(bool Value)
{
    return Value ? u"ja"_s : u"nein"_s;
}

// "~/web" too, since not every shell expands a tilde after "local=".
QString AbsoluteFolder(QString Text)
{
    // Only "~" alone or "~/" at the start is replaced; "~user/x" is taken as a relative path
    // against the current directory. The result is cleaned and ends in "/": "~/web/../site"
    // becomes the home path plus "/site/".
    if (Text == u"~"_s || Text.startsWith(u"~/"_s))
        Text = QDir::homePath() + Text.mid(1);
    QString Path = QDir::cleanPath(QFileInfo(Text).absoluteFilePath());
    if (!Path.endsWith(u'/'))
        Path += u'/';
    return Path;
}

// Works like AbsoluteFolder but adds no trailing slash and does not expand "~" on its own.
QString AbsoluteFile(QString Text)
{
    if (Text.startsWith(u"~/"_s))
        Text = QDir::homePath() + Text.mid(1);
    return QDir::cleanPath(QFileInfo(Text).absoluteFilePath());
}

// The values of "login=", indexed by TSshLogin.
const QStringList LoginWords = {u"password"_s, u"key-file"_s, u"agent"_s};

// One settable key: how it reads and writes the profile. Set returns an error
// text, empty when the value was taken.
struct TProfileKey {
    // Matched by FindKey without regard to case.
    const char16_t *Name;
    // Get formats the current value in the same form Set accepts.
    std::function<QString(const THomeProfile &)> Get;
    std::function<QString(THomeProfile &, const QString &)> Set;
};

QString SetServer(THomeProfile &P, const QString &Value)
{
    TServerAddress Address;
    const QString Error = SplitServerAddress(Value, Address);
    if (!Error.isEmpty())
        return Error;
    P.Server = Address.Server;
    if (Address.Security)
        P.FtpSecurity = *Address.Security;
    if (!Address.User.isEmpty())
        P.User = Address.User;
    if (!Address.RemoteRoot.isEmpty())
        P.RemoteRoot = Address.RemoteRoot;
    return QString();
}

QString SetBool(bool &Field, const QString &Value)
{
    return ParseBool(Value, Field);
}

const QList<TProfileKey> &ProfileKeys()
{
    // Built once, on first use. Its order is the order Show prints and the order of the key list
    // in the unknown-key message.
    static const QList<TProfileKey> Keys = {
        {u"server", [](const THomeProfile &P) { return P.Server; }, SetServer},
        {u"user", [](const THomeProfile &P) { return P.User; },
         [](THomeProfile &P, const QString &V) -> QString { P.User = V.trimmed(); return QString(); }},
        {u"protocol", [](const THomeProfile &P) { return QString::fromUtf16(FtpSecurityNames[P.FtpSecurity]).toLower(); },
         [](THomeProfile &P, const QString &V) -> QString {
             // FtpSecurityCount is passed as the fallback, so getting it back means the word was
             // not recognised.
             const TFtpSecurity S = StrToFtpSecurity(V, TFtpSecurity(FtpSecurityCount));
             if (S == FtpSecurityCount)
                 return u"erwartet ftp, ftps oder sftp"_s;
             P.FtpSecurity = S;
             return QString();
         }},
        {u"login", [](const THomeProfile &P) { return LoginWords[P.SshLogin]; },
         [](THomeProfile &P, const QString &V) -> QString {
             // The position in LoginWords is the TSshLogin value: "Key-File" lowercases to
             // "key-file", index 1. The protocol is not checked here.
             const qsizetype I = LoginWords.indexOf(V.trimmed().toLower());
             if (I < 0)
                 return u"erwartet password, key-file oder agent (gilt f\u00FCr SFTP)"_s;
             P.SshLogin = TSshLogin(I);
             return QString();
         }},
        {u"key-file", [](const THomeProfile &P) { return P.KeyFile; },
         [](THomeProfile &P, const QString &V) -> QString {
             // An empty value clears the key file. Any other value is made absolute against the
             // current directory.
             P.KeyFile = V.trimmed().isEmpty() ? QString() : AbsoluteFile(V.trimmed());
             return QString();
         }},
        {u"local", [](const THomeProfile &P) { return P.LocalRoot; },
         [](THomeProfile &P, const QString &V) -> QString {
             // Unlike remote=, local= cannot be set to empty.
             if (V.trimmed().isEmpty())
                 return u"erwartet einen Ordner"_s;
             P.LocalRoot = AbsoluteFolder(V.trimmed());
             return QString();
         }},
        {u"remote", [](const THomeProfile &P) { return P.RemoteRoot; },
         [](THomeProfile &P, const QString &V) -> QString { P.RemoteRoot = V.trimmed(); return QString(); }},
        {u"connections", [](const THomeProfile &P) { return QString::number(P.Connections); },
         [](THomeProfile &P, const QString &V) -> QString {
             bool Ok = false;
             const int N = V.trimmed().toInt(&Ok);
             if (!Ok || N < 1 || N > THomeProfile::MaxConnections)
                 return u"erwartet eine Zahl von 1 bis "_s + QString::number(THomeProfile::MaxConnections);
             P.Connections = N;
             return QString();
         }},
        {u"sync-deletions", [](const THomeProfile &P) { return BoolText(P.SyncDeletions); },
         [](THomeProfile &P, const QString &V) -> QString { return SetBool(P.SyncDeletions, V); }},
        {u"delete-remote", [](const THomeProfile &P) { return BoolText(P.DeleteRemote); },
         [](THomeProfile &P, const QString &V) -> QString { return SetBool(P.DeleteRemote, V); }},
        {u"lowercase", [](const THomeProfile &P) { return BoolText(P.Lowercase); },
         [](THomeProfile &P, const QString &V) -> QString { return SetBool(P.Lowercase, V); }},
        {u"ignore-case", [](const THomeProfile &P) { return BoolText(P.IgnoreCase); },
         [](THomeProfile &P, const QString &V) -> QString { return SetBool(P.IgnoreCase, V); }},
        {u"ignore-folders", [](const THomeProfile &P) { return P.IgnoreDirs.join(u';'); },
         [](THomeProfile &P, const QString &V) -> QString {
             // Empty parts are dropped, so "/a/;;/b/" gives two entries. SlashIgnoreDirs then runs
             // on the new list.
             P.IgnoreDirs = V.split(u';', Qt::SkipEmptyParts);
             P.SlashIgnoreDirs();
             return QString();
         }},
        {u"ignore-extensions", [](const THomeProfile &P) { return P.IgnoreExtensions.join(u','); },
         [](THomeProfile &P, const QString &V) -> QString {
             // Split on commas with empty parts dropped; the entries themselves are not trimmed.
             P.IgnoreExtensions = V.split(u',', Qt::SkipEmptyParts);
             return QString();
         }},
        {u"ignore-hidden", [](const THomeProfile &P) { return BoolText(P.IgnoreHiddenDirs); },
         [](THomeProfile &P, const QString &V) -> QString { return SetBool(P.IgnoreHiddenDirs, V); }},
        {u"ignore-prefix", [](const THomeProfile &P) { return P.IgnoreDirStart; },
         [](THomeProfile &P, const QString &V) -> QString { P.IgnoreDirStart = V.trimmed(); return QString(); }},
        {u"test-file", [](const THomeProfile &P) { return P.TestFilename; },
         [](THomeProfile &P, const QString &V) -> QString { P.TestFilename = V.trimmed(); return QString(); }},
        {u"timezone", [](const THomeProfile &P) { return P.ServerTimeZone; },
         [](THomeProfile &P, const QString &V) -> QString {
             // Only the Known flag is used and the looked-up zone is discarded. An empty name is
             // accepted whatever Known says.
             bool Known = true;
             ServerTimeZoneFromName(V.trimmed(), &Known);
             if (!V.trimmed().isEmpty() && !Known)
                 return u"unbekannte Zeitzone (erwartet etwa Europe/Berlin, leer f\u00FCr UTC)"_s;
             P.ServerTimeZone = V.trimmed();
             return QString();
         }},
        {u"charset", [](const THomeProfile &P) { return P.ServerCharset; },
         [](THomeProfile &P, const QString &V) -> QString {
             // The name is tested by building an encoder for it; QStringEncoder takes a char
             // pointer, hence toLatin1. An empty name skips the test.
             if (!V.trimmed().isEmpty() && !QStringEncoder(V.trimmed().toLatin1().constData()).isValid())
                 return u"unbekannter Zeichensatz (erwartet etwa windows-1252, leer f\u00FCr UTF-8)"_s;
             P.ServerCharset = V.trimmed();
             return QString();
         }},
    };
    return Keys;
}

// Searches the table in order, ignoring case, and returns a pointer into the static table, or
// nullptr for an unknown key.
const TProfileKey *FindKey(const QString &Name)
{
    for (const TProfileKey &Key : ProfileKeys())
        if (Name.compare(QString::fromUtf16(Key.Name), Qt::CaseInsensitive) == 0)
            return &Key;
    return nullptr;
}

QString PasswordAdvice(const QString &Name)
{
    // Used both in the message after add and in the refusal of a password given as an argument.
    return u"Speichern Sie es mit \u201Eveldrun profile password "_s + Name
        + u"\u201C (fragt am Terminal; mit --password-stdin aus der ersten Zeile der Standardeingabe)."_s;
}

// The profile's name as stored, found case-insensitively; empty when none.
QString StoredName(const QString &Name)
{
    // With stored names "Web" and "WEB", asking for "web" gives "Web", the first match. Asking for
    // "WEB" gives "WEB", because an exact match replaces an earlier one.
    QStringList Names;
    ReadProfileNames(Names);
    QString Found;
    for (const QString &Candidate : std::as_const(Names))
        if (Candidate.compare(Name, Qt::CaseInsensitive) == 0 && (Found.isEmpty() || Candidate == Name))
            Found = Candidate;
    return Found;
}

// Applies Cmd.ProfileSettings; false after an error message.
bool ApplySettings(THomeProfile &P, const QStringList &Settings)
{
    for (const QString &Setting : Settings) {
        // ParseProfileCommand passes only words that contain "=", so Eq is never -1 here. Only the
        // first "=" splits, so a value may itself contain "=". The name is trimmed; the value
        // reaches Set as given.
        const qsizetype Eq = Setting.indexOf(u'=');
        const QString Name = Setting.left(Eq).trimmed();
        const QString Value = Setting.mid(Eq + 1);
        const TProfileKey *Key = FindKey(Name);
        if (!Key) {
            QStringList Known;
            for (const TProfileKey &K : ProfileKeys())
                Known.append(QString::fromUtf16(K.Name));
            PrintErr(u"Unbekannter Schl\u00FCssel "_s + Quoted(Name) + u"; bekannt sind: "_s + Known.join(u", "_s)
                     + u"."_s);
            return false;
        }
        const QString Error = Key->Set(P, Value);
        if (!Error.isEmpty()) {
            PrintErr(Name + u'=' + Value + u": "_s + Error + u"."_s);
            return false;
        }
    }
    return true;
}

QString ReadPassword(const TCommandLine &Cmd, const QString &Name)
{
    // Where the password is read from is left to TCommandLineView, with Cmd.PasswordStdin choosing
    // the source.
    TCommandLineView View(Cmd.PasswordStdin);
    return View.AskPassword(Name);
}

int Show(const QString &Name)
{
    // Prints "name=" and then one key=value line per table entry, so every line after the first
    // has the form set takes. The password is never printed, only where it is kept.
    const THomeProfile P(Name);
    PrintOut(u"name="_s + P.Name);
    for (const TProfileKey &Key : ProfileKeys())
        PrintOut(QString::fromUtf16(Key.Name) + u'=' + Key.Get(P));
    // The raw stored entry is read only to tell empty from stored, and keyring from file. Its
    // content is not decoded or shown.
    const QString Stored =
        IniSettings->RdString(ProfileSection(Name) + u"\rPassword\r"_s);
    QString Where = u"gespeichert (verschl\u00FCsselt in Veldrun.ini)"_s;
    if (Stored.isEmpty())
        Where = u"nicht gespeichert, wird bei jedem Lauf gefragt"_s;
    else if (IsKeyringPassword(Stored))
        Where = u"gespeichert (im Schl\u00FCsselbund der Arbeitsumgebung)"_s;
    // Agent login overrides whatever the stored entry said.
    if (P.Login() == slAgent)
        Where = u"keins n\u00F6tig (SSH-Agent)"_s;
    PrintOut(u"# Passwort: "_s + Where);
    return exOk;
}


// The password from the terminal or standard input, stored with the profile.
bool TakePassword(const TCommandLine &Cmd, THomeProfile &P)
{
    // An empty answer makes SavePassword false. The callers then stop before saving, so a stored
    // password is not replaced by nothing.
    P.Password = ReadPassword(Cmd, P.Name);
    P.SavePassword = !P.Password.isEmpty();
    return P.SavePassword;
}

// What names what is written, for the message when that fails.
bool Save(THomeProfile &P, const QString &What)
{
    // SaveToFile reports failure by throwing. The exception becomes an error message naming What,
    // and the result is false.
    try {
        P.SaveToFile();
        return true;
    } catch (const std::exception &E) {
        PrintErr(What + u" kann nicht gespeichert werden: "_s + ExceptionMessage(E));
        return false;
    }
}

int AddOrSet(const TCommandLine &Cmd, const QString &Existing)
{
    // Existing is the stored spelling from StoredName, empty when no name matches without regard
    // to case, so "add web" is refused while "Web" exists.
    const bool Add = Cmd.ProfileAction == u"add"_s;
    if (Add && !Existing.isEmpty()) {
        PrintErr(u"Das Profil "_s + Quoted(Existing) + u" gibt es schon; \u00E4ndern Sie es mit "
                                                        u"\u201Eveldrun profile set\u201C."_s);
        return exNotCompared;
    }
    if (!Add && Existing.isEmpty()) {
        PrintErr(u"Das Profil "_s + Quoted(Cmd.ProfileName) + u" gibt es nicht (veldrun --list zeigt alle)."_s);
        return exNotCompared;
    }
    // set loads the existing profile under its stored spelling. add starts from an empty name,
    // then takes the new name and the new-profile defaults, so settings on the line override those
    // defaults.
    THomeProfile P(Add ? QString() : Existing);
    if (Add) {
        P.Name = Cmd.ProfileName;
        P.ApplyNewProfileDefaults();
    }
    if (!ApplySettings(P, Cmd.ProfileSettings))
        return exNotCompared;
    // Required fields are checked only on add; set may leave a profile incomplete.
    if (Add && P.MakesNoSense()) {
        PrintErr(u"Ein Profil braucht mindestens server=, user= und local= (etwa "
                 u"veldrun profile add Web server=sftp://example.org/www user=anna local=~/web)."_s);
        return exNotCompared;
    }
    // The password is read only after every setting was accepted, so bad settings fail before the
    // terminal or standard input is touched.
    if (Cmd.PasswordStdin && !TakePassword(Cmd, P))
        return exNotCompared;
    if (!Save(P, u"Das Profil"_s))
        return exNotCompared;
    // The path shown is SettingsFolder() + "Veldrun.ini", the same file OpenAppStores opens.
    PrintInfo(u"Profil "_s + Quoted(P.Name) + (Add ? u" angelegt"_s : u" ge\u00E4ndert"_s) + u" in "_s
              + SettingsFolder() + u"Veldrun.ini."_s
              + (Add && !P.SavePassword ? u" Ohne gespeichertes Passwort wird bei jedem Lauf gefragt. "_s
                                              + PasswordAdvice(P.Name)
                                        : QString()));
    return exOk;
}

int StorePassword(const TCommandLine &Cmd, const QString &Name)
{
    // Loads the profile, reads the password and saves. An empty password or a failed save gives
    // exNotCompared.
    THomeProfile P(Name);
    if (!TakePassword(Cmd, P) || !Save(P, u"Das Passwort"_s))
        return exNotCompared;
    PrintInfo(u"Passwort f\u00FCr Profil "_s + Quoted(Name) + u" gespeichert."_s);
    return exOk;
}

} // namespace

// Sorts the arguments after "profile" into options and words. The words must be the action, then
// the name, then settings; the options recognised here may stand anywhere among them. Cmd keeps
// what the main parser read before "profile".
TCommandLine ParseProfileCommand(TCommandLine Cmd, const QStringList &Args)
{
    static const QStringList Actions = {u"add"_s, u"set"_s, u"show"_s, u"remove"_s, u"password"_s};
    Cmd.Mode = cmProfile;
    QStringList Words;
    for (qsizetype i = 0; i < Args.size(); ++i) {
        const QString &Arg = Args.at(i);
        // --password-stdin, -q and --settings-dir are taken anywhere after "profile", before or
        // after the name.
        if (Arg == u"--password-stdin"_s) {
            Cmd.PasswordStdin = true;
        } else if (Arg == u"-q"_s || Arg == u"--quiet"_s) {
            Cmd.Verbosity = vbQuiet;
        } else if (Arg == u"--settings-dir"_s || Arg.startsWith(u"--settings-dir="_s)) {
            // "--settings-dir=" with nothing after it fails. So does "--settings-dir" as the last
            // argument, unless a value was already given before "profile"; that earlier value is
            // then kept.
            if (Arg.contains(u'='))
                Cmd.SettingsDir = Arg.mid(Arg.indexOf(u'=') + 1);
            else if (i + 1 < Args.size())
                Cmd.SettingsDir = Args.at(++i);
            if (Cmd.SettingsDir.isEmpty())
                return ProfileUsage(u"Die Option --settings-dir braucht einen Ordner."_s);
        } else if (Arg.startsWith(u"--"_s)) {
            // "--server x" and "--server=x" are "server=x"
            QString Setting = Arg.mid(2);
            if (!Setting.contains(u'=')) {
                if (i + 1 >= Args.size())
                    return ProfileUsage(u"Die Option "_s + Arg + u" braucht einen Wert."_s);
                Setting += u'=' + Args.at(++i);
            }
            Words.append(Setting);
        } else {
            Words.append(Arg);
        }
    }
    // The first word must be one of the five actions, matched case-sensitively.
    if (Words.isEmpty() || !Actions.contains(Words.first()))
        return ProfileUsage(u"Nach \u201Eprofile\u201C folgt add, set, show, remove oder password."_s);
    Cmd.ProfileAction = Words.takeFirst();
    // The second word is the name. A word with "=" in this place means the name was left out, as
    // in "profile add server=x".
    if (Words.isEmpty() || Words.first().contains(u'=') || Words.first().trimmed().isEmpty())
        return ProfileUsage(u"\u201Eprofile "_s + Cmd.ProfileAction + u"\u201C braucht einen Profilnamen."_s);
    Cmd.ProfileName = Words.takeFirst().trimmed();
    // Checked after trimming: square brackets and control characters are refused anywhere in the
    // name.
    for (const QChar C : Cmd.ProfileName)
        if (C == u'[' || C == u']' || C.category() == QChar::Other_Control)
            return ProfileUsage(u"Ein Profilname darf keine eckigen Klammern und keine Steuerzeichen enthalten."_s);
    for (const QString &Word : std::as_const(Words)) {
        // With no "=", indexOf gives -1 and left returns the whole word. So a bare "password" is
        // refused as well as "PASS=x".
        const QString Key = Word.left(Word.indexOf(u'=')).trimmed().toLower();
        if (Key == u"password"_s || Key == u"pass"_s)
            return ProfileUsage(u"Ein Passwort wird nie als Argument \u00FCbergeben, denn andere Benutzer "
                                u"sehen die Argumente in der Prozessliste. "_s
                                + PasswordAdvice(Cmd.ProfileName));
        if (!Word.contains(u'='))
            return ProfileUsage(u"Unerwartetes Argument "_s + Quoted(Word) + u"; Einstellungen haben die Form "
                                                                             u"schl\u00FCssel=wert."_s);
    }
    // Only add and set take settings. set with none is accepted only together with
    // --password-stdin, so "profile set NAME --password-stdin" changes just the password.
    const bool TakesSettings = Cmd.ProfileAction == u"add"_s || Cmd.ProfileAction == u"set"_s;
    if (!Words.isEmpty() && !TakesSettings)
        return ProfileUsage(u"\u201Eprofile "_s + Cmd.ProfileAction + u"\u201C nimmt keine Einstellungen."_s);
    if (Cmd.ProfileAction == u"set"_s && Words.isEmpty() && !Cmd.PasswordStdin)
        return ProfileUsage(u"\u201Eprofile set\u201C braucht mindestens eine Einstellung schl\u00FCssel=wert."_s);
    // --password-stdin is valid with add, set and password; show and remove refuse it.
    if (Cmd.PasswordStdin && !TakesSettings && Cmd.ProfileAction != u"password"_s)
        return ProfileUsage(u"Die Option --password-stdin gilt hier nicht."_s);
    Cmd.ProfileSettings = Words;
    return Cmd;
}

int RunProfileCommand(const TCommandLine &Cmd)
{
    // The name is resolved without regard to case first. add and set judge an existing or missing
    // profile themselves; the other actions need one to exist.
    const QString Existing = StoredName(Cmd.ProfileName);
    if (Cmd.ProfileAction == u"add"_s || Cmd.ProfileAction == u"set"_s)
        return AddOrSet(Cmd, Existing);
    if (Existing.isEmpty()) {
        PrintErr(u"Das Profil "_s + Quoted(Cmd.ProfileName) + u" gibt es nicht (veldrun --list zeigt alle)."_s);
        return exNotCompared;
    }
    if (Cmd.ProfileAction == u"show"_s)
        return Show(Existing);
    if (Cmd.ProfileAction == u"password"_s)
        return StorePassword(Cmd, Existing);
    // ParseProfileCommand allows five actions and four are handled above, so only remove reaches
    // this line.
    DeleteProfile(Existing);
    PrintInfo(u"Profil "_s + Quoted(Existing) + u" entfernt."_s);
    return exOk;
}
