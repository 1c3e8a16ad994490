#include "ServerAddress.h"

using namespace Qt::StringLiterals;

namespace {

QString Quoted(const QString &Text)
{
    // German-style low and high quotation marks around names in the messages.
    return u"\u201E"_s + Text + u"\u201C"_s;
}

} // namespace

QString SplitServerAddress(const QString &Text, TServerAddress &Out)
{
    Out = TServerAddress();
    QString Rest = Text.trimmed();
    // Without "://" the whole text is treated as host[:port]; user and path are taken only from a
    // URL.
    const qsizetype Scheme = Rest.indexOf(u"://"_s);
    if (Scheme >= 0) {
        const QString Name = Rest.left(Scheme).toLower();
        if (Name == u"ftp"_s)
            Out.Security = fsFTP;
        else if (Name == u"ftps"_s)
            Out.Security = fsFTPS;
        else if (Name == u"sftp"_s)
            Out.Security = fsSFTP;
        else
            return u"Unbekanntes Protokoll "_s + Quoted(Rest.left(Scheme))
                + u": Veldrun versteht ftp://, ftps:// und sftp://."_s;
        Rest = Rest.mid(Scheme + 3);
        const qsizetype Slash = Rest.indexOf(u'/');
        if (Slash >= 0) {
            Out.RemoteRoot = Rest.mid(Slash);
            Rest.truncate(Slash);
        }
        // The last '@' splits, so "a@b@host" gives user "a@b" and host "host".
        const qsizetype At = Rest.lastIndexOf(u'@');
        if (At >= 0) {
            Out.User = Rest.left(At);
            Rest = Rest.mid(At + 1);
        }
    }
    if (Rest.isEmpty())
        return u"Der Servername fehlt."_s;

    QString Host = Rest;
    QString Port;
    if (Rest.startsWith(u'[')) {
        // [IPv6]:port
        const qsizetype Close = Rest.indexOf(u']');
        if (Close < 0)
            return u"Die eckige Klammer um die IPv6-Adresse "_s + Quoted(Rest) + u" ist nicht geschlossen."_s;
        // Host keeps its brackets: "[::1]:2121" gives Host "[::1]" and Port "2121".
        Host = Rest.left(Close + 1);
        const QString After = Rest.mid(Close + 1);
        if (!After.isEmpty() && !After.startsWith(u':'))
            return u"Nach der IPv6-Adresse "_s + Quoted(Host) + u" darf nur \u201E:Port\u201C folgen."_s;
        Port = After.mid(1);
        if (After.startsWith(u':') && Port.isEmpty())
            return u"Nach dem Doppelpunkt fehlt die Portnummer."_s;
    } else if (const qsizetype Colon = Rest.indexOf(u':'); Colon >= 0) {
        Host = Rest.left(Colon);
        Port = Rest.mid(Colon + 1);
        if (Port.isEmpty())
            return u"Nach dem Doppelpunkt fehlt die Portnummer."_s;
    }
    if (Host.isEmpty())
        return u"Der Servername fehlt."_s;
    for (const QChar C : Host)
        if (C.isSpace() || C == u'/' || C == u'@')
            return u"Der Servername "_s + Quoted(Host) + u" enth\u00E4lt ein unerlaubtes Zeichen ("_s
                + (C.isSpace() ? u"Leerzeichen"_s : Quoted(C)) + u")."_s;
    if (!Port.isEmpty()) {
        bool Ok = false;
        const int Number = Port.toInt(&Ok);
        if (!Ok || Number < 1 || Number > 65535)
            return u"Der Port "_s + Quoted(Port) + u" ist keine Zahl von 1 bis 65535."_s;
        // The port is rewritten from the parsed number, so "host:0022" is stored as "host:22".
        Out.Server = Host + u':' + QString::number(Number);
    } else {
        Out.Server = Host;
    }
    return QString();
}
