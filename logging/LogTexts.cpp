/*
 * Translates the clients' English log lines and error texts into German by trying ordered
 * regular-expression rules, where the first match wins and its captured parts are filled into a
 * German template. GermanLogLine leaves the server conversation untouched, tries the log rules,
 * and passes any line they miss to GermanErrorText. GermanErrorText strips each leading "Error: "
 * and tries the error rules, returning text that no rule matches unchanged. Both rule lists are
 * function-local statics, built once on first use and then only read.
 */
#include "LogTexts.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace {

struct TRule {
    QRegularExpression Pattern;
    QString German; // with \1, \2 ... for the captured parts
};

QRegularExpression Re(const QString &Pattern)
{
    // With this option "." also matches line breaks, so a multi-line server reply still matches
    // whole between ^ and $, and its captures keep the breaks.
    return QRegularExpression(Pattern, QRegularExpression::DotMatchesEverythingOption);
}

// The clients' own lines, in the order they are tried.
const QList<TRule> &LogRules()
{
    // Order matters: "Delete remote file x" must be tried before the general "^Delete (.*)$",
    // which would otherwise take it. The lazy (.*?) in the listing rules ends the folder at the
    // first ": ".
    static const QList<TRule> Rules = {
        {Re(u"^Connect to (\\S+) server (.+) as user (.*)$"_s), u"Verbindung zum \\1-Server \\2 als Benutzer \\3"_s},
        {Re(u"^Disconnect from (\\S+) server$"_s), u"Verbindung zum \\1-Server beenden"_s},
        {Re(u"^Connection to the (\\S+) server lost$"_s), u"Verbindung zum \\1-Server verloren"_s},
        {Re(u"^List remote folder (.*)$"_s), u"Remote-Ordner lesen: \\1"_s},
        {Re(u"^Make remote folder (.*)$"_s), u"Remote-Ordner anlegen: \\1"_s},
        {Re(u"^Delete remote file (.*)$"_s), u"Remote-Datei l\u00F6schen: \\1"_s},
        {Re(u"^Rename remote file (.*) to (.*)$"_s), u"Remote-Datei umbenennen: \\1 in \\2"_s},
        {Re(u"^Delete (.*)$"_s), u"L\u00F6schen: \\1"_s},
        {Re(u"^TimeSync (.*) to (.*)$"_s), u"Zeitsync: \\1 auf \\2"_s},
        {Re(u"^Read key file$"_s), u"Schl\u00FCsseldatei lesen"_s},
        {Re(u"^New host key of (.*) stored: (.*)$"_s), u"Neuer Host-Schl\u00FCssel von \\1 gespeichert: \\2"_s},
        {Re(u"^Unreadable line in the listing of (.*?): (.*)$"_s), u"Unlesbare Zeile in der Liste von \\1: \\2"_s},
        {Re(u"^Unsafe name left out of the listing of (.*?): (.*)$"_s),
         u"Unsicherer Name in der Liste von \\1 ausgelassen: \\2"_s},
        {Re(u"^Entry with an unreadable size in the listing of (.*?): (.*)$"_s),
         u"Eintrag mit unlesbarer Gr\u00F6\u00DFe in der Liste von \\1: \\2"_s},
        {Re(u"^Connection with key file not supported for classic FTP\\.$"_s),
         u"Eine Schl\u00FCsseldatei gibt es bei FTP nicht."_s},
        {Re(u"^The pinned TLS certificate of (.*?) is outside its validity period: (.*)$"_s),
         u"Das gemerkte TLS-Zertifikat von \\1 ist au\u00DFerhalb seiner G\u00FCltigkeit: \\2"_s},
    };
    return Rules;
}

// What failed, recognised by the library's or server's words; the original
// text follows in brackets.
const QList<TRule> &ErrorRules()
{
    // Specific wordings come before the broad keyword rules. For example, "530 Login incorrect."
    // is caught by the login rule as "Anmeldung abgelehnt (530 Login incorrect.)" before the
    // general "not found"/"550 " rule is reached.
    static const QList<TRule> Rules = {
        {Re(u"^Cannot list (.*?): (.*)$"_s), u"Ordner \\1 kann nicht gelesen werden (\\2)"_s},
        {Re(u"^Cannot make folder (.*)$"_s), u"Ordner \\1 kann nicht angelegt werden"_s},
        {Re(u"^Cannot (open|create|write|replace) file \"(.*)\": (.*)$"_s),
         u"Datei \u201E\\2\u201C: Zugriff fehlgeschlagen (\\3)"_s},
        {Re(u"^Download of (.*?) incomplete: (.*)$"_s), u"Download von \\1 unvollst\u00E4ndig (\\2)"_s},
        {Re(u"^(Delete|Rename) failed$"_s), u"Der Server hat abgelehnt (\\1 failed)"_s},
        {Re(u"^(.*(\\b530\\b|Login incorrect|Access denied|Authentication failed|Permission denied \\(publickey"
            u"|Login denied).*)$"_s),
         u"Anmeldung abgelehnt (\\1)"_s},
        {Re(u"^(.*Could not resolve host.*)$"_s), u"Servername nicht gefunden (\\1)"_s},
        {Re(u"^(.*(Couldn't connect|Connection refused|Failed to connect).*)$"_s),
         u"Keine Verbindung zum Server (\\1)"_s},
        {Re(u"^(.*(Timeout|timed out).*)$"_s), u"Zeit\u00FCberschreitung (\\1)"_s},
        {Re(u"^(.*(SSL certificate problem|certificate verify failed).*)$"_s),
         u"TLS-Zertifikat nicht anerkannt (\\1)"_s},
        {Re(u"^(.*(No such file|not found|550 ).*)$"_s), u"Nicht gefunden (\\1)"_s},
        {Re(u"^(.*(Connection reset|Connection was reset|Send failure|Recv failure|Socket error|"
            u"connection.*(lost|closed)).*)$"_s),
         u"Verbindung unterbrochen (\\1)"_s},
    };
    return Rules;
}

// Returns the first matching rule's filled template, or Text itself when none matches. Matched, if
// given, tells the two cases apart.
QString Apply(const QList<TRule> &Rules, const QString &Text, bool *Matched = nullptr)
{
    for (const TRule &Rule : Rules) {
        const QRegularExpressionMatch M = Rule.Pattern.match(Text);
        if (!M.hasMatch())
            continue;
        QString Out = Rule.German;
        // Replacing from the highest group down keeps "\1" from eating the start of "\10". A group
        // that took no part in the match is filled with an empty string.
        for (int I = M.lastCapturedIndex(); I >= 1; --I)
            Out.replace(u'\\' + QString::number(I), M.captured(I));
        if (Matched)
            *Matched = true;
        return Out;
    }
    if (Matched)
        *Matched = false;
    return Text;
}

} // namespace

QString GermanLogLine(const QString &Text, TLogType LogType)
{
    // Lines sent to or received from the server are shown exactly as exchanged.
    if (LogType == ltSend || LogType == ltReceive)
        return Text;
    bool Matched = false;
    const QString Line = Apply(LogRules(), Text, &Matched);
    // A line that no log rule knows may be a library or server error, so the error rules get a
    // turn.
    return Matched ? Line : GermanErrorText(Text);
}

// "Error: Cannot make folder /a" becomes "Fehler: Ordner /a kann nicht angelegt werden". The
// recursion handles a repeated prefix, and mid(7) skips exactly "Error: ".
QString GermanErrorText(const QString &Text)
{
    // A transfer's result: "Error: " and the client's text.
    if (Text.startsWith(u"Error: "_s))
        return u"Fehler: "_s + GermanErrorText(Text.mid(7));
    return Apply(ErrorRules(), Text);
}
