/*
 * Builds the warning texts for a server certificate that is not trusted and for an SSH host key
 * that is not known, then asks through MsgBox3 with two buttons whether to trust it. Each function
 * returns true only when MsgBox3 returns -1.
 */
#include "CertificateQuestion.h"

#include "KnownCertificates.h"
#include "KtxFtpClient.h"
#include "KtxMisc.h"

using namespace Qt::StringLiterals;

bool AskAcceptCertificate(const TCertificateInfo &Info, QObject *Form)
{
    // The details from CertificateDetailsText sit between the reason and the advice, separated by
    // empty lines.
    const QString Text = u"Der Server weist sich mit einem Zertifikat aus, dem nicht von selbst vertraut wird.\n\n"_s
        + CertificateDetailsText(Info)
        + u"\n\nVergleichen Sie den Fingerabdruck mit dem, den der Betreiber des Servers nennt. Wenn Sie dem "
          u"Zertifikat vertrauen, wird es für diesen Server gespeichert; ein anderes Zertifikat wird danach "
          u"abgelehnt."_s;
    // Cancel is the default: Enter alone never trusts a certificate.
    return MsgBox3(u"Unbekanntes Zertifikat"_s, Text, u"&Vertrauen|&Abbrechen"_s,
                   mbIconWarning | mbDefButton2, Form)
        == -1;
}

bool AskAcceptHostKey(const THostKeyInfo &Info, QObject *Form)
{
    const QString Text = HostKeyDetailsText(Info)
        + u"\n\nDer Schlüssel ist weder in Veldruns known_hosts noch in ~/.ssh/known_hosts bekannt. Vergleichen "
          u"Sie den Fingerabdruck mit dem, den der Betreiber des Servers nennt (auf dem Server zeigt ihn "
          u"\u201Essh-keygen -lf\u201C für die Datei des Host-Schlüssels). Wenn Sie dem Schlüssel vertrauen, wird "
          u"er für diesen Server gespeichert; ein anderer Schlüssel wird danach abgelehnt."_s;
    // Only -1 counts as trust; every other result of MsgBox3 is a refusal.
    return MsgBox3(u"Unbekannter Host-Schlüssel"_s, Text, u"&Vertrauen|&Abbrechen"_s, mbIconWarning | mbDefButton2,
                   Form)
        == -1;
}
