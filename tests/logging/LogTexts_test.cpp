/*
 * Checks the German wording of log lines. Action lines are translated with their names and paths
 * kept, and the server conversation stays untouched. Library error texts get a German sentence
 * with the original in parentheses.
 */
#include "LogTexts.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

TEST(LogTexts, TheClientsLinesReadInGerman)
{
    const struct {
        const char16_t *English, *German;
    } Cases[] = {
        {u"Connect to FTPS server example.org:21 as user anna",
         u"Verbindung zum FTPS-Server example.org:21 als Benutzer anna"},
        {u"Disconnect from SFTP server", u"Verbindung zum SFTP-Server beenden"},
        {u"List remote folder /www/", u"Remote-Ordner lesen: /www/"},
        {u"Delete remote file /www/a.txt", u"Remote-Datei l\u00F6schen: /www/a.txt"},
        {u"Delete /home/anna/a.txt", u"L\u00F6schen: /home/anna/a.txt"},
        {u"Rename remote file /a.part to /a", u"Remote-Datei umbenennen: /a.part in /a"},
        {u"Lokale Ordner lesen", u"Lokale Ordner lesen"},
    };
    // The last case is already German and comes back unchanged.
    for (const auto &C : Cases)
        EXPECT_EQ(GermanLogLine(QString::fromUtf16(C.English), ltAction), QString::fromUtf16(C.German));
    // The conversation stays as the server sent it.
    EXPECT_EQ(GermanLogLine(u"530 Login incorrect."_s, ltReceive), u"530 Login incorrect."_s);
    // Only the line type decides: the same English action text passes through untouched as a sent
    // line.
    EXPECT_EQ(GermanLogLine(u"List remote folder /"_s, ltSend), u"List remote folder /"_s);
}

TEST(LogTexts, LibraryErrorsGoBehindAGermanSentence)
{
    const struct {
        const char16_t *English, *German;
    } Cases[] = {
        {u"530 Login incorrect", u"Anmeldung abgelehnt (530 Login incorrect)"},
        {u"Access denied: 530", u"Anmeldung abgelehnt (Access denied: 530)"},
        {u"Could not resolve host: ftp", u"Servername nicht gefunden (Could not resolve host: ftp)"},
        {u"Couldn't connect to server", u"Keine Verbindung zum Server (Couldn't connect to server)"},
        {u"Cannot list /www/: 550 No such directory", u"Ordner /www/ kann nicht gelesen werden (550 No such directory)"},
        {u"Error: 553 Could not create file.", u"Fehler: 553 Could not create file."},
        {u"Error: Connection reset by peer", u"Fehler: Verbindung unterbrochen (Connection reset by peer)"},
        {u"OK", u"OK"},
        {u"Konflikt: beide Seiten ge\u00E4ndert", u"Konflikt: beide Seiten ge\u00E4ndert"},
    };
    // A recognised "Cannot list" moves the path into the sentence and keeps only the server reply
    // in parentheses. "Error:" becomes "Fehler:", with a parenthesis added only when the reason
    // itself is translated, and unknown texts such as "OK" pass unchanged.
    for (const auto &C : Cases)
        EXPECT_EQ(GermanErrorText(QString::fromUtf16(C.English)), QString::fromUtf16(C.German));
}

} // namespace
