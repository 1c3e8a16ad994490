/*
 * Tests SplitServerAddress, which parses what a user types as a server address into server with
 * port, user, remote root and an optional security scheme. It returns an empty string on success
 * and an error message otherwise. One test checks the parts for valid input; the other checks the
 * exact German message for each kind of bad input.
 */
#include "ServerAddress.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Cases cover surrounding spaces being trimmed, the scheme matched regardless of letter case, a
// written-out port kept in Server, a user before '@', a path kept as the remote root, and
// bracketed IPv6 addresses with and without a port.
TEST(ServerAddress, SplitsWhatUsersType)
{
    const struct {
        const char16_t *Typed, *Server, *User, *Root;
        // Security is compared as an int, with -1 standing for "no scheme typed".
        int Security; // -1: none given
    } Cases[] = {
        {u"example.org", u"example.org", u"", u"", -1},
        {u" example.org:2121 ", u"example.org:2121", u"", u"", -1},
        {u"ftp://example.org:21", u"example.org:21", u"", u"", fsFTP},
        {u"FTPS://example.org", u"example.org", u"", u"", fsFTPS},
        {u"sftp://anna@example.org:2222/www/", u"example.org:2222", u"anna", u"/www/", fsSFTP},
        {u"sftp://[::1]:2222", u"[::1]:2222", u"", u"", fsSFTP},
        {u"[fe80::1]", u"[fe80::1]", u"", u"", -1},
    };
    for (const auto &C : Cases) {
        // A fresh TServerAddress per case, so no part can be left over from the previous row.
        TServerAddress A;
        const QString Typed = QString::fromUtf16(C.Typed);
        EXPECT_EQ(SplitServerAddress(Typed, A), QString()) << Typed.toStdString();
        EXPECT_EQ(A.Server, QString::fromUtf16(C.Server)) << Typed.toStdString();
        EXPECT_EQ(A.User, QString::fromUtf16(C.User)) << Typed.toStdString();
        EXPECT_EQ(A.RemoteRoot, QString::fromUtf16(C.Root)) << Typed.toStdString();
        // Security is checked for presence before it is read, so text typed without a scheme must
        // leave it empty.
        EXPECT_EQ(A.Security ? int(*A.Security) : -1, C.Security) << Typed.toStdString();
    }
}

// Messages are compared in full, quotation marks included; a missing host after a scheme or before
// a port counts as a missing server name, and a port must be a number from 1 to 65535.
TEST(ServerAddress, NamesWhatIsWrongInGerman)
{
    const struct {
        const char16_t *Typed, *Error;
    } Cases[] = {
        {u"", u"Der Servername fehlt."},
        {u"ftp://", u"Der Servername fehlt."},
        {u"ftp://:21", u"Der Servername fehlt."},
        {u"example.org:", u"Nach dem Doppelpunkt fehlt die Portnummer."},
        {u"example.org:ftp", u"Der Port \u201Eftp\u201C ist keine Zahl von 1 bis 65535."},
        {u"example.org:70000", u"Der Port \u201E70000\u201C ist keine Zahl von 1 bis 65535."},
        {u"http://example.org", u"Unbekanntes Protokoll \u201Ehttp\u201C: Veldrun versteht ftp://, ftps:// und sftp://."},
        {u"my server", u"Der Servername \u201Emy server\u201C enth\u00E4lt ein unerlaubtes Zeichen (Leerzeichen)."},
        {u"[::1", u"Die eckige Klammer um die IPv6-Adresse \u201E[::1\u201C ist nicht geschlossen."},
    };
    for (const auto &C : Cases) {
        TServerAddress A;
        EXPECT_EQ(SplitServerAddress(QString::fromUtf16(C.Typed), A), QString::fromUtf16(C.Error))
            << QString::fromUtf16(C.Typed).toStdString();
    }
}

} // namespace
