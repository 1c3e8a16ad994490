/*
 * Formats certificate and host-key details as German text for a person deciding on trust, and
 * keeps the pin file that maps "[host]:port" to a SHA-256 fingerprint. Lookup reads the whole file
 * on each call and returns the first line whose key matches, normalized to the "AB:CD:..." form.
 * Pin rewrites the file: it keeps comments and every non-blank line of other keys, drops each line
 * with the same key and appends the new one, so after Pin a host and port have exactly one line.
 */
#include "KnownCertificates.h"

#include "KtxFtpClient.h"
#include "KtxMisc.h"
#include "KtxPrivateFile.h"
#include "KtxStrings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStringList>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

QString DateText(const QDateTime &Utc)
{
    // An invalid QDateTime shows as "?" rather than an empty field; valid ones are shown in local
    // time to the minute.
    return Utc.isValid() ? Utc.toLocalTime().toString(u"dd.MM.yyyy HH:mm"_s) : u"?"_s;
}

} // namespace

// Colons and whitespace anywhere are skipped, so "ab:cd ..." and "ABCD..." give the same result;
// any other character gives empty at once.
QString NormalizeFingerprint(const QString &Text)
{
    QString hex;
    for (QChar c : Text) {
        if (c == u':' || c.isSpace())
            continue;
        // Upper-casing first lets lower-case hex through the range check.
        const char16_t u = c.toUpper().unicode();
        if (!((u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'F')))
            return QString();
        hex += QChar(u);
    }
    // 64 hex digits are the 32 bytes of SHA-256; they come back as 32 pairs joined by 31 colons.
    if (hex.size() != 64)
        return QString();
    QStringList pairs;
    for (int i = 0; i < 64; i += 2)
        pairs << hex.mid(i, 2);
    return pairs.join(u':');
}

QString CertificateProblemsText(const TCertificateInfo &Info)
{
    QStringList lines;
    if (Info.Problems & cpUntrusted)
        lines << u"Nicht von einer bekannten Zertifizierungsstelle bestätigt (z. B. selbst signiert)"_s
                + (Info.ChainError.isEmpty() ? QString() : u": "_s + Info.ChainError);
    if (Info.Problems & cpExpired)
        lines << u"Abgelaufen am "_s + DateText(Info.NotAfter);
    if (Info.Problems & cpNotYetValid)
        lines << u"Erst gültig ab "_s + DateText(Info.NotBefore);
    // With no alternative names the other wording would read "Ausgestellt für , nicht für host",
    // so this case gets its own line.
    if ((Info.Problems & cpWrongHost) && Info.Names.isEmpty())
        lines << u"Nennt keinen Servernamen (keine \u201ESubject Alternative Names\u201C), gilt also für keinen "
                 u"Server, auch nicht für "_s
                + Info.Host;
    else if (Info.Problems & cpWrongHost)
        lines << u"Ausgestellt für "_s + PrintableText(Info.Names, MaxServerText) + u", nicht für "_s + Info.Host;
    return lines.join(u'\n');
}

QString CertificateDetailsText(const TCertificateInfo &Info)
{
    // What the server controls comes last, escaped and cut, so it can neither
    // push the fingerprint and the problems out of sight nor imitate them.
    const QString problems = CertificateProblemsText(Info);
    return u"SHA-256-Fingerabdruck:\n"_s + Info.Fingerprint + u"\nServer: "_s + Info.Host + u':'
        + QString::number(Info.Port) + (problems.isEmpty() ? QString() : u"\nProbleme:\n"_s + problems)
        + u"\nGültig: "_s + DateText(Info.NotBefore) + u" bis "_s + DateText(Info.NotAfter) + u"\nInhaber: "_s
        + PrintableText(Info.Subject, MaxServerText) + u"\nAussteller: "_s + PrintableText(Info.Issuer, MaxServerText);
}

QString HostKeyDetailsText(const THostKeyInfo &Info)
{
    return u"SHA256-Fingerabdruck:\n"_s + Info.Fingerprint + u"\nSchlüsseltyp: "_s
        + PrintableText(Info.KeyType, MaxServerText) + u"\nServer: "_s + Info.Host + u':' + QString::number(Info.Port);
}

TKnownCertificates::TKnownCertificates(const QString &File)
    : FFile(File.isEmpty() ? UserConfigFolder() + u"known_certificates"_s : File)
{
}

QString TKnownCertificates::Key(const QString &Host, int Port)
{
    // Key("example.org", 990) gives "[example.org]:990".
    return u'[' + Host + u"]:"_s + QString::number(Port);
}

QString TKnownCertificates::Lookup(const QString &Host, int Port) const
{
    // A missing or unreadable file counts as no pin.
    QFile f(FFile);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    const QString key = Key(Host, Port);
    const QStringList lines = QString::fromUtf8(f.readAll()).split(u'\n');
    for (const QString &raw : lines) {
        // Trimming also removes the "\r" of a line ending in CRLF.
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        const QStringList parts = line.split(u' ', Qt::SkipEmptyParts);
        // The key is compared case-insensitively, so host names differing only in case share a
        // pin. The first matching line decides, even when its fingerprint is malformed and
        // normalizes to empty.
        if (parts.size() >= 2 && parts[0].compare(key, Qt::CaseInsensitive) == 0)
            return NormalizeFingerprint(parts[1]);
    }
    return QString();
}

bool TKnownCertificates::Pin(const QString &Host, int Port, const QString &Fingerprint, QString &Error) const
{
    const QString key = Key(Host, Port);
    QStringList kept;
    QFile f(FFile);
    // When the file cannot be opened for reading, a new one is begun with a header comment.
    if (f.open(QIODevice::ReadOnly)) {
        const QStringList lines = QString::fromUtf8(f.readAll()).split(u'\n');
        for (const QString &line : lines) {
            // The first space-separated word of the trimmed line is its key; comment lines never
            // match a key and are kept.
            const QString first = line.trimmed().section(u' ', 0, 0);
            if (!line.trimmed().isEmpty() && first.compare(key, Qt::CaseInsensitive) != 0)
                kept << line;
        }
        f.close();
    } else {
        kept << u"# Veldrun: accepted TLS certificates of FTPS servers (SHA-256), \"[host]:port fingerprint\""_s;
    }
    // The fingerprint is written as given; Lookup normalizes it when reading.
    kept << key + u' ' + Fingerprint;
    return WritePrivateFile(FFile, (kept.join(u'\n') + u'\n').toUtf8(), &Error);
}
