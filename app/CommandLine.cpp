/*
 * Turns the program's arguments into one TCommandLine, and provides the help text, the version
 * line and the settings-folder switch. ParseCommandLine reads the arguments once, left to right.
 * Each option fills a field of the result or returns a cmUsageError command at the first problem.
 * --help and --version end the walk at once, and the word "profile" hands the remaining arguments
 * to ParseProfileCommand. After the walk, options that only make sense with --compare or --auto
 * are checked against the chosen mode. ApplySettingsDir is separate from the parser and only
 * changes this process's environment.
 */
#include "CommandLine.h"

#include "Bib.h"

#include "KnownCertificates.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace {

// Only Mode and Error are set and every other field keeps its default, so options parsed before
// the error are dropped from the result.
TCommandLine UsageError(const QString &Text)
{
    TCommandLine Cmd;
    Cmd.Mode = cmUsageError;
    Cmd.Error = Text + u" (veldrun --help zeigt die Aufrufformen)"_s;
    return Cmd;
}

// "local", "remote", and with Newer "newer"; none for anything else.
std::optional<TConflictChoice> SideOf(const QString &Text, bool Newer)
{
    // Matching is exact and case-sensitive: "Local" or " local" gives no side.
    if (Text == u"local"_s)
        return TConflictChoice::Local;
    if (Text == u"remote"_s)
        return TConflictChoice::Remote;
    if (Newer && Text == u"newer"_s)
        return TConflictChoice::Newer;
    return std::nullopt;
}

} // namespace

// One pass stops at the first error. The mode-dependent checks run only after every argument was
// read, so an option may stand before or after the mode that allows it: "--max-delete 5 --auto
// Web" passes.
TCommandLine ParseCommandLine(const QStringList &Args)
{
    TCommandLine Cmd;
    // ModeSeen separates "no mode given" from cmGui, which is also Mode's initial value.
    bool ModeSeen = false;
    // SetMode fails when a different mode was chosen earlier. For a repeat of the same mode it
    // succeeds only with an empty Option, which only --list passes. A repeated --compare or --auto
    // is refused by that branch's own ModeSeen check anyway.
    auto SetMode = [&](TCommandMode Mode, const QString &Option) -> bool {
        if (ModeSeen && Cmd.Mode != Mode)
            return false;
        if (ModeSeen)
            return Option.isEmpty(); // the same mode twice is still one mode
        ModeSeen = true;
        Cmd.Mode = Mode;
        return true;
    };

    // TakeValue may advance i, so an argument used as a value is skipped by the loop and never
    // read as an option of its own.
    for (qsizetype i = 0; i < Args.size(); ++i) {
        const QString &Arg = Args.at(i);
        QString Name = Arg;
        QString Value;
        bool HasValue = false;
        // Only double-dash options can carry an inline value. "--compare=Web" splits into Name
        // "--compare" and Value "Web". "-q=x" stays one name and ends in the single-dash branch.
        if (Arg.startsWith(u"--"_s)) {
            const qsizetype Eq = Arg.indexOf(u'=');
            // The split is at the first "=", so "--resolve=a=b=local" gives Value "a=b=local", and
            // the --resolve branch finds the side itself.
            if (Eq > 0) {
                Name = Arg.left(Eq);
                Value = Arg.mid(Eq + 1);
                HasValue = true;
            }
        }
        // TakeValue yields the inline value if there was one, otherwise the next argument
        // verbatim, even one starting with "--": "--compare --list" names a profile "--list". It
        // returns false only when no argument is left.
        auto TakeValue = [&]() -> bool {
            if (HasValue)
                return true;
            if (i + 1 >= Args.size())
                return false;
            Value = Args.at(++i);
            return true;
        };

        // Returning here means the arguments after --help are never looked at, so "--help --bogus"
        // still shows the help. An error in an earlier argument has already returned.
        if (Name == u"--help"_s || Name == u"-h"_s || Name == u"-?"_s) {
            if (HasValue)
                return UsageError(u"Die Option --help nimmt keinen Wert."_s);
            ModeSeen = true;
            Cmd.Mode = cmHelp;
            // --help wins over everything else on the line
            return Cmd;
        } else if (Name == u"--version"_s) {
            // Like --help, this returns without reading further. ModeSeen is left unset because
            // nothing later is read.
            if (HasValue)
                return UsageError(u"Die Option --version nimmt keinen Wert."_s);
            Cmd.Mode = cmVersion;
            return Cmd;
        } else if (Name == u"--quiet"_s || Name == u"-q"_s || Name == u"--verbose"_s || Name == u"-v"_s) {
            if (HasValue)
                return UsageError(u"Die Option "_s + Name + u" nimmt keinen Wert."_s);
            // Both quiet spellings contain 'q' and neither verbose spelling does, so this one test
            // picks the level.
            const TVerbosity Wanted = Name.contains(u'q') ? vbQuiet : vbVerbose;
            // Giving the same level twice is accepted; only mixing quiet with verbose is refused.
            if (Cmd.Verbosity != vbNormal && Cmd.Verbosity != Wanted)
                return UsageError(u"Nur eine der Optionen --quiet und --verbose ist erlaubt."_s);
            Cmd.Verbosity = Wanted;
        } else if (Name == u"--list"_s) {
            if (HasValue)
                return UsageError(u"Die Option --list nimmt keinen Wert."_s);
            // Passing an empty Option lets a repeated --list through SetMode. Any earlier
            // --compare or --auto makes it fail.
            if (!SetMode(cmList, QString()))
                return UsageError(u"Nur eine der Optionen --list, --compare und --auto ist erlaubt."_s);
        } else if (Name == u"--compare"_s || Name == u"--auto"_s) {
            const TCommandMode Mode = Name == u"--compare"_s ? cmCompare : cmAuto;
            // The value is trimmed before the test, so a name of spaces only counts as missing.
            if (!TakeValue() || Value.trimmed().isEmpty())
                return UsageError(u"Die Option "_s + Name + u" braucht einen Profilnamen."_s);
            if (ModeSeen)
                return UsageError(u"Nur eine der Optionen --list, --compare und --auto ist erlaubt."_s);
            // The ModeSeen check just above guarantees this call succeeds, so its result is not
            // needed.
            SetMode(Mode, Name);
            Cmd.ProfileName = Value.trimmed();
        } else if (Name == u"--settings-dir"_s) {
            // The folder is stored as given; nothing here checks that it exists.
            if (!TakeValue() || Value.isEmpty())
                return UsageError(u"Die Option --settings-dir braucht einen Ordner."_s);
            Cmd.SettingsDir = Value;
        } else if (Name == u"--max-delete"_s) {
            // Ok stays false when no value is left, so a missing value and a non-number end in the
            // same error.
            bool Ok = false;
            if (TakeValue())
                Cmd.MaxDelete = Value.trimmed().toLongLong(&Ok);
            // "0" is accepted, and "-1" parses but is refused here. Because the default is -1, the
            // later MaxDelete >= 0 test tells whether the option was given.
            if (!Ok || Cmd.MaxDelete < 0)
                return UsageError(u"Die Option --max-delete braucht eine Zahl ab 0."_s);
        } else if (Name == u"--connections"_s) {
            bool Ok = false;
            if (TakeValue())
                Cmd.Connections = Value.trimmed().toInt(&Ok);
            // The accepted range is 1 to THomeProfile::MaxConnections. The default 0 later signals
            // that the option was absent.
            if (!Ok || Cmd.Connections < 1 || Cmd.Connections > THomeProfile::MaxConnections)
                return UsageError(u"Die Option --connections braucht eine Zahl von 1 bis "_s +
                                  QString::number(THomeProfile::MaxConnections) + u"."_s);
        } else if (Name == u"--password-stdin"_s) {
            if (HasValue)
                return UsageError(u"Die Option --password-stdin nimmt keinen Wert."_s);
            Cmd.PasswordStdin = true;
        } else if (Name == u"--accept-certificate"_s) {
            // An empty result from NormalizeFingerprint marks the value as not accepted. What is
            // stored is the normalized form, not the text as typed.
            if (!TakeValue() || NormalizeFingerprint(Value).isEmpty())
                return UsageError(u"Die Option --accept-certificate braucht einen SHA-256-Fingerabdruck "
                                  u"(64 Hexziffern, mit oder ohne Doppelpunkte)."_s);
            Cmd.AcceptCertificate = NormalizeFingerprint(Value);
        } else if (Name == u"--accept-host-key"_s) {
            // The pattern is the OpenSSH form: the prefix, then 43 base64 characters, which is a
            // 32-byte SHA-256 digest without its trailing "=" padding. The expression is static,
            // so it is built only once.
            static const QRegularExpression Sha256(u"^SHA256:[A-Za-z0-9+/]{43}$"_s);
            if (!TakeValue() || !Sha256.match(Value.trimmed()).hasMatch())
                return UsageError(u"Die Option --accept-host-key braucht einen Fingerabdruck, wie OpenSSH ihn "
                                  u"zeigt (SHA256:...)."_s);
            // The trimmed text is stored, the same text the pattern tested.
            Cmd.AcceptHostKey = Value.trimmed();
        } else if (Name == u"--resolve"_s) {
            // The side is the part after the last "=": a path may hold one.
            const qsizetype Eq = TakeValue() ? Value.lastIndexOf(u'=') : -1;
            // Eq > 0 also rejects an empty path, since "=local" gives Eq 0. "a=b.txt=remote" gives
            // Path "a=b.txt" and side Remote. Newer is not allowed, so "PATH=newer" is refused.
            const std::optional<TConflictChoice> Side = Eq > 0 ? SideOf(Value.mid(Eq + 1), false) : std::nullopt;
            if (!Side)
                return UsageError(u"Die Option --resolve braucht PFAD=local oder PFAD=remote."_s);
            const QString Path = Value.left(Eq);
            // A path already named with the other side is an error. The same path with the same
            // side is appended again.
            for (const auto &[Earlier, EarlierSide] : std::as_const(Cmd.Resolve))
                if (Earlier == Path && EarlierSide != *Side)
                    return UsageError(u"Die Option --resolve nennt \u201E"_s + Path +
                                      u"\u201C mit beiden Seiten."_s);
            Cmd.Resolve.append({Path, *Side});
        } else if (Name == u"--prefer"_s) {
            // Newer is allowed here, unlike in --resolve. A second --prefer with the same side
            // passes; a different side is refused.
            const std::optional<TConflictChoice> Side = TakeValue() ? SideOf(Value, true) : std::nullopt;
            if (!Side || (Cmd.Prefer && *Cmd.Prefer != *Side))
                return UsageError(u"Die Option --prefer braucht einmal local, remote oder newer."_s);
            Cmd.Prefer = Side;
        } else if (Name == u"--forget-record"_s) {
            if (HasValue)
                return UsageError(u"Die Option --forget-record nimmt keinen Wert."_s);
            Cmd.ForgetRecord = true;
        } else if (Arg.startsWith(u"--"_s)) {
            // Any other double-dash word, such as a misspelled option, ends parsing at once.
            return UsageError(u"Unbekannte Option "_s + Name + u"."_s);
        } else if (Arg.startsWith(u'-')) {
            // Qt's own options (-platform, -style, ...) belong to the window;
            // in a headless mode they are a mistake.
            Cmd.Error = Arg;
        } else if (Arg == u"profile"_s && !ModeSeen) {
            // "profile" counts only before any mode. The remaining arguments go to
            // ParseProfileCommand together with the options already read, such as --settings-dir
            // or -q. After --list, for example, "profile" is an unexpected argument.
            return ParseProfileCommand(Cmd, Args.mid(i + 1));
        } else {
            // Every other plain word is refused, for example a profile name given without
            // --compare.
            return UsageError(u"Unerwartetes Argument \u201E"_s + Arg + u"\u201C."_s);
        }
    }

    // These checks run in this order and the first failing one is reported. With no mode the
    // result is cmGui, so each of these options alone on the line is an error.
    if (Cmd.MaxDelete >= 0 && Cmd.Mode != cmAuto)
        return UsageError(u"Die Option --max-delete gilt nur mit --auto."_s);
    if (Cmd.Connections > 0 && Cmd.Mode != cmCompare && Cmd.Mode != cmAuto)
        return UsageError(u"Die Option --connections gilt nur mit --compare oder --auto."_s);
    if (Cmd.PasswordStdin && Cmd.Mode != cmCompare && Cmd.Mode != cmAuto)
        return UsageError(u"Die Option --password-stdin gilt nur mit --compare oder --auto."_s);
    if (!Cmd.AcceptCertificate.isEmpty() && Cmd.Mode != cmCompare && Cmd.Mode != cmAuto)
        return UsageError(u"Die Option --accept-certificate gilt nur mit --compare oder --auto."_s);
    if (!Cmd.AcceptHostKey.isEmpty() && Cmd.Mode != cmCompare && Cmd.Mode != cmAuto)
        return UsageError(u"Die Option --accept-host-key gilt nur mit --compare oder --auto."_s);
    // Compares groups the two modes that run a comparison, the same test the checks above spell
    // out.
    const bool Compares = Cmd.Mode == cmCompare || Cmd.Mode == cmAuto;
    if (!Compares && !Cmd.Resolve.isEmpty())
        return UsageError(u"Die Option --resolve gilt nur mit --compare oder --auto."_s);
    if (!Compares && Cmd.Prefer)
        return UsageError(u"Die Option --prefer gilt nur mit --compare oder --auto."_s);
    if (!Compares && Cmd.ForgetRecord)
        return UsageError(u"Die Option --forget-record gilt nur mit --compare oder --auto."_s);
    // Cmd.Error holds the last single-dash argument seen. For cmGui it is left to the window; with
    // any other mode it becomes an error, e.g. "--list -reverse" reports -reverse as unknown.
    if (Cmd.Mode != cmGui && !Cmd.Error.isEmpty())
        return UsageError(u"Unbekannte Option "_s + Cmd.Error + u"."_s);
    // Cleared so that a window start returns with an empty Error; Error is only meaningful with
    // cmUsageError.
    Cmd.Error.clear();
    return Cmd;
}

// The text is adjacent string literals joined at compile time with VELDRUN_VERSION between them,
// so that macro has to expand to a string literal, and _s makes the whole into one QString. The
// text describes the options, modes and exit statuses, so changes to the parser or to TExitCode
// need matching edits here.
QString CommandLineHelp()
{
    return u"Veldrun " VELDRUN_VERSION u" \u2014 gleicht einen lokalen Ordnerbaum mit einem Ordnerbaum auf\n"
           u"einem FTP-, FTPS- oder SFTP-Server ab.\n"
           u"\n"
           u"Aufruf:\n"
           u"  veldrun                   startet das Programmfenster\n"
           u"  veldrun --list            gibt die Namen aller Profile aus, einen je Zeile\n"
           u"  veldrun --compare PROFIL  vergleicht und gibt den Vorschlag aus\n"
           u"  veldrun --auto PROFIL     vergleicht und f\u00FChrt aus, was zu tun ist\n"
           u"                            (wie \u201EVollautomatik\u201C)\n"
           u"  veldrun profile add PROFIL SCHL\u00DCSSEL=WERT...\n"
           u"                            legt ein Profil an (mindestens server=, user=\n"
           u"                            und local=)\n"
           u"  veldrun profile set PROFIL SCHL\u00DCSSEL=WERT...\n"
           u"                            \u00E4ndert Einstellungen eines Profils\n"
           u"  veldrun profile show PROFIL\n"
           u"                            zeigt die Einstellungen, eine je Zeile\n"
           u"  veldrun profile password PROFIL\n"
           u"                            speichert das Passwort (fragt am Terminal)\n"
           u"  veldrun profile remove PROFIL\n"
           u"                            entfernt das Profil und sein Sync-Ged\u00E4chtnis,\n"
           u"                            wenn kein anderes Profil dieselben Ordner nennt\n"
           u"  veldrun --help            zeigt diese Hilfe\n"
           u"  veldrun --version         gibt die Version aus\n"
           u"\n"
           u"Schl\u00FCssel der Profile (statt SCHL\u00DCSSEL=WERT geht auch --SCHL\u00DCSSEL WERT):\n"
           u"  server=HOST[:PORT]        oder eine Adresse wie sftp://anna@host:2222/www;\n"
           u"                            sie setzt auch protocol, user und remote\n"
           u"  user=NAME                 Benutzername auf dem Server\n"
           u"  protocol=ftp|ftps|sftp    Art der Verbindung (Vorgabe ftp)\n"
           u"  login=password|key-file|agent\n"
           u"                            SSH-Anmeldung bei SFTP (Vorgabe password)\n"
           u"  key-file=DATEI            Schl\u00FCsseldatei f\u00FCr login=key-file; ihre\n"
           u"                            Passphrase wird wie ein Passwort gespeichert\n"
           u"  local=ORDNER              lokaler Stammordner\n"
           u"  remote=PFAD               Stammordner auf dem Server (leer: Anmeldeordner)\n"
           u"  connections=N             gleichzeitige Verbindungen, 1 bis 8 (Vorgabe 8)\n"
           u"  sync-deletions=ja|nein    L\u00F6schungen \u00FCbernehmen (neue Profile: ja)\n"
           u"  delete-remote=ja|nein     nur remote vorhandene Dateien l\u00F6schen statt saugen\n"
           u"  lowercase=ja|nein         Namen beim Pumpen klein schreiben\n"
           u"  ignore-case=ja|nein       der Server unterscheidet Gro\u00DF- und\n"
           u"                            Kleinschreibung nicht (Vorgabe nein)\n"
           u"  ignore-folders=/a/;/b/    Ordner, die ausgelassen werden\n"
           u"  ignore-extensions=.bak,.tmp\n"
           u"                            Dateiendungen, die ausgelassen werden\n"
           u"  ignore-hidden=ja|nein     versteckte Ordner auslassen (Vorgabe ja)\n"
           u"  ignore-prefix=TEXT        Ordner mit diesem Anfang auslassen\n"
           u"                            (Vorgabe _)\n"
           u"  test-file=NAME            Datei f\u00FCr den Zeitversatz (Vorgabe timeslip.txt)\n"
           u"  timezone=ZONE             Zeitzone eines LIST-Servers, etwa Europe/Berlin\n"
           u"  charset=NAME              Zeichensatz eines alten FTP-Servers, etwa\n"
           u"                            windows-1252 (Vorgabe leer: UTF-8)\n"
           u"Ein Passwort steht nie in den Argumenten, denn die Prozessliste zeigt sie\n"
           u"allen Benutzern. \u201Eprofile password\u201C fragt es verdeckt am Terminal ab oder\n"
           u"liest mit --password-stdin die erste Zeile der Standardeingabe; add und set\n"
           u"nehmen --password-stdin ebenso. Ohne gespeichertes Passwort fragen --compare\n"
           u"und --auto bei jedem Lauf. Ein von Hand geschriebenes \u201EPassword=\u201C im Klartext\n"
           u"liest Veldrun nicht.\n"
           u"\n"
           u"Optionen:\n"
           u"  --settings-dir ORDNER     liest Einstellungen und Profile (\u201EVeldrun.ini\u201C)\n"
           u"                            aus ORDNER statt aus dem \u00FCblichen\n"
           u"                            Einstellungsordner; gilt auch f\u00FCr das Fenster\n"
           u"  --password-stdin          liest das Passwort aus der ersten Zeile der\n"
           u"                            Standardeingabe, wenn das Profil keines\n"
           u"                            gespeichert hat; ohne diese Option wird es\n"
           u"                            verdeckt am Terminal abgefragt\n"
           u"  -q, --quiet               nur Fehler; bei Erfolg keine Ausgabe\n"
           u"  -v, --verbose             gibt auch das Gespr\u00E4ch mit dem Server aus\n"
           u"  --max-delete N            --auto: f\u00FChrt nichts aus, wenn der Lauf mehr\n"
           u"                            als N Dateien l\u00F6schen w\u00FCrde (lokal und auf dem\n"
           u"                            Server zusammen)\n"
           u"  --connections N           Zahl der gleichzeitigen Verbindungen (1 bis 8)\n"
           u"                            f\u00FCr Vergleich und \u00DCbertragung; statt der\n"
           u"                            Einstellung des Profils\n"
           u"  --accept-certificate FINGERABDRUCK\n"
           u"                            vertraut dem TLS-Zertifikat eines FTPS-Servers\n"
           u"                            mit diesem SHA-256-Fingerabdruck und merkt es\n"
           u"                            sich f\u00FCr Server und Port; ohne die Option wird\n"
           u"                            ein unbekanntes Zertifikat abgelehnt\n"
           u"  --accept-host-key SHA256:...\n"
           u"                            vertraut dem SSH-Host-Schl\u00FCssel eines\n"
           u"                            SFTP-Servers mit diesem Fingerabdruck und merkt\n"
           u"                            ihn sich f\u00FCr Server und Port; ohne die Option\n"
           u"                            wird ein Schl\u00FCssel abgelehnt, den weder Veldrun\n"
           u"                            noch ~/.ssh/known_hosts kennt (Exit-Status 2)\n"
           u"  --resolve PFAD=local|remote\n"
           u"                            entscheidet den Konflikt PFAD (genau wie --compare\n"
           u"                            ihn schreibt): local beh\u00E4lt die lokale Fassung,\n"
           u"                            remote die auf dem Server, auch eine L\u00F6schung;\n"
           u"                            mehrfach erlaubt. Ein PFAD, der kein offener\n"
           u"                            Konflikt ist, ist ein Fehler (Exit-Status 2)\n"
           u"  --prefer local|remote|newer\n"
           u"                            entscheidet jeden \u00FCbrigen Konflikt so; newer\n"
           u"                            beh\u00E4lt die Fassung mit der neueren Zeit, und eine\n"
           u"                            Fassung gegen eine L\u00F6schung. Ohne die Option\n"
           u"                            bleiben Konflikte stehen\n"
           u"  --forget-record           vergisst vorher das Sync-Ged\u00E4chtnis (wie\n"
           u"                            \u201ESync-Ged\u00E4chtnis l\u00F6schen\u201C im Fenster); der\n"
           u"                            Vergleich schl\u00E4gt dann vor wie beim ersten Mal\n"
           u"\n"
           u"L\u00F6schschutz: --auto (wie \u201EVollautomatik\u201C im Fenster) f\u00FChrt nichts aus, wenn\n"
           u"der Lauf auf einer Seite mehr als die H\u00E4lfte ihrer Dateien und mindestens 10\n"
           u"Dateien l\u00F6schen w\u00FCrde, etwa weil der lokale Ordner leer oder falsch\n"
           u"eingetragen ist. Es nennt dann die Zahlen und endet mit Exit-Status 2. Mit\n"
           u"--max-delete N gilt statt dieser Regel die feste Grenze N. Pr\u00FCfen Sie den\n"
           u"Vorschlag mit --compare; im Fenster f\u00FChrt \u201EStart\u201C ihn ohne Schutz aus.\n"
           u"\n"
           u"Geleerte Seite: Ist auf einer Seite der Stammordner oder ein Ordner, den es\n"
           u"dort noch gibt, jetzt ohne jede Datei, und w\u00FCrde der Lauf deshalb auf der\n"
           u"anderen Seite l\u00F6schen, wird nichts davon gel\u00F6scht, gleich wie viele es sind\n"
           u"und was --max-delete sagt: Die Dateien werden zum Konflikt, und --auto nennt\n"
           u"die Seite und endet mit Exit-Status 2. Ein Ordner, den es nicht mehr gibt, ist\n"
           u"keine geleerte Seite.\n"
           u"\n"
           u"Namen: Veldrun ordnet Dateien Zeichen f\u00FCr Zeichen zu; \u201EReadme.txt\u201C und\n"
           u"\u201EREADME.txt\u201C sind zwei Dateien. Ohne Unterschied von Gro\u00DF- und\n"
           u"Kleinschreibung nur, wenn das lokale Dateisystem sie nicht unterscheidet\n"
           u"(jeder Vergleich pr\u00FCft das) oder das Profil ignore-case=ja hat. Die\n"
           u"Ausnahmen des Profils (Ordner, Dateiendungen, versteckte Ordner, Anfang)\n"
           u"gelten auf beiden Seiten; das Protokoll nennt die ausgelassenen Ordner.\n"
           u"\n"
           u"Sync-Ged\u00E4chtnis: Nach jedem Vergleich und jedem Lauf merkt sich Veldrun je\n"
           u"Paar von Ordnerb\u00E4umen, welche Dateien auf beiden Seiten gleich waren (Gr\u00F6\u00DFe\n"
           u"und Zeit auf jeder Seite).\n"
           u"Beim n\u00E4chsten Vergleich wird jede Seite mit ihrem eigenen Stand\n"
           u"von damals verglichen; eine verstellte Server-Uhr oder die Umstellung auf\n"
           u"Sommerzeit macht daher keine Datei zu einer ge\u00E4nderten. Ist eine Datei nur auf\n"
           u"einer Seite ge\u00E4ndert, wird sie auf die andere kopiert. Ist sie auf beiden\n"
           u"Seiten ge\u00E4ndert, oder auf einer gel\u00F6scht und auf der anderen ge\u00E4ndert, ist das\n"
           u"ein Konflikt: --auto l\u00E4sst beide Fassungen unber\u00FChrt und endet mit\n"
           u"Exit-Status 1; im Fenster w\u00E4hlen Sie die Aktion selbst. Eine auf einer Seite\n"
           u"gel\u00F6schte Datei wird auf der anderen nur gel\u00F6scht, wenn im Profil\n"
           u"\u201EL\u00F6schungen \u00FCbernehmen\u201C eingeschaltet ist (der L\u00F6schschutz z\u00E4hlt diese\n"
           u"L\u00F6schungen mit). Das Ged\u00E4chtnis liegt in $XDG_STATE_HOME/Veldrun/ (sonst\n"
           u"~/.local/state/Veldrun/). Profile mit demselben lokalen Stammordner, Server,\n"
           u"Benutzer und Remote-Stammordner (und derselben Zeitzone des Servers) teilen\n"
           u"es, ein umbenanntes Profil beh\u00E4lt es; es geht mit dem letzten Profil dieser\n"
           u"Ordner. Eine andere Zeitzone des Servers beginnt ein neues.\n"
           u"Kann es nicht gelesen oder geschrieben werden (Ordner schreibgesch\u00FCtzt,\n"
           u"Platte voll, Datei gel\u00F6scht, leer oder besch\u00E4digt), f\u00E4llt Veldrun nicht\n"
           u"auf \u201Edie neuere Fassung gewinnt\u201C zur\u00FCck: Jede Datei, die auf beiden\n"
           u"Seiten verschieden ist, ist dann ein Konflikt, nur fehlende Dateien werden\n"
           u"kopiert, und --auto f\u00FChrt nichts aus (Exit-Status 2). Ein verlorenes\n"
           u"Ged\u00E4chtnis bleibt es, bis --forget-record ein neues beginnt.\n"
           u"\n"
           u"Ausgabe von --compare (Standardausgabe): eine Zeile je Datei, offene\n"
           u"Konflikte zuerst, durch Tabulatoren getrennt: Aktion, Pfad und Dateiname,\n"
           u"lokale Gr\u00F6\u00DFe, lokales Datum, Remote-Gr\u00F6\u00DFe, Remote-Datum (Datum als JJJJ-MM-TT\n"
           u"HH:MM:SS; Gr\u00F6\u00DFe und Datum leer, wenn die Datei auf dieser Seite fehlt). Bei\n"
           u"einem Konflikt ist die Aktion \u201EKonflikt\u201C (fr\u00FCher \u201E\u00B7\u201C), und eine siebte\n"
           u"Spalte nennt ihn (etwa \u201EKonflikt: beide Seiten ge\u00E4ndert\u201C, \u201EKonflikt:\n"
           u"gel\u00F6scht und ge\u00E4ndert\u201C, \u201EKonflikt: lokal geleert\u201C, \u201EKonflikt: auf dem\n"
           u"Server geleert\u201C oder \u201EKonflikt: Datei auf einer Seite, Ordner auf der\n"
           u"anderen\u201C). Danach die Statistik, jede Zeile mit \u201E# \u201C beginnend\n"
           u"(\u201E# Konflikte\u201C z\u00E4hlt die Konflikte).\n"
           u"Ausgabe von --auto (Standardausgabe): eine Zeile je bearbeiteter Datei und je\n"
           u"offenem Konflikt, durch Tabulatoren getrennt: Aktion, Pfad und Dateiname,\n"
           u"Ergebnis (\u201EOK\u201C oder der Fehler). Mit -q nur die Zeilen, deren Ergebnis nicht\n"
           u"\u201EOK\u201C ist; ein Lauf ohne Fehler und Konflikte gibt dann nichts aus.\n"
           u"Meldungen und das Protokoll gehen auf die Standardfehlerausgabe, das Gespr\u00E4ch\n"
           u"mit dem Server nur mit --verbose (in der Protokolldatei steht es immer).\n"
           u"Strg+C oder SIGTERM bricht einen Vergleich oder eine \u00DCbertragung binnen\n"
           u"Sekunden ab; ein zweites Mal beendet das Programm sofort.\n"
           u"\n"
           u"Exit-Status:\n"
           u"  0  alles erledigt oder nichts zu tun\n"
           u"  1  mindestens eine Datei ist fehlgeschlagen, ein Ordner war nicht lesbar\n"
           u"     (darin wurde nichts abgeglichen), die Verbindung ist w\u00E4hrend des Laufs\n"
           u"     verloren gegangen, oder --auto hat Konflikte stehen lassen\n"
           u"  2  nichts getan: Stammordner fehlt oder ist nicht lesbar, kein Passwort,\n"
           u"     L\u00F6schschutz, Profil gerade in Verwendung, keine Verbindung, Zertifikat\n"
           u"     abgelehnt, Sync-Ged\u00E4chtnis nicht verwendbar, ein Pfad von --resolve\n"
           u"     ist kein offener Konflikt, oder falscher Aufruf\n"
           u"  3  --auto: vom Benutzer abgebrochen\n"_s;
}

QString CommandLineVersion()
{
    // The empty literal after the macro carries the _s suffix. The result is "Veldrun " followed
    // by the version string.
    return u"Veldrun " VELDRUN_VERSION ""_s;
}

// Checks that Dir is an existing folder, makes it absolute against the current working directory
// and adds a trailing slash, then exports it for this process. For example, "conf" given while in
// /srv becomes "/srv/conf/".
bool ApplySettingsDir(const QString &Dir, QString &Error)
{
    const QFileInfo Info(Dir);
    // A plain file and a missing path both fail here.
    if (!Info.isDir()) {
        Error = u"Der Einstellungsordner \u201E"_s + Dir + u"\u201C existiert nicht."_s;
        return false;
    }
    QString Path = Info.absoluteFilePath();
    // With the trailing slash, a file name can be appended directly, as SettingsFolder() +
    // "Veldrun.ini" is built in OpenAppStores.
    if (!Path.endsWith(u'/'))
        Path += u'/';
    // The settings folder rule looks at this variable first.
    qputenv("VELDRUN_HOME", QFile::encodeName(Path));
    return true;
}
