#include "CertificateQuestion.h"

#include "KnownCertificates.h"
#include "KtxMisc.h"

using namespace Qt::StringLiterals;

bool AskAcceptCertificate(const TCertificateInfo &Info, QObject *Form)
{
    const QString Text = u"Der Server weist sich mit einem Zertifikat aus, dem nicht von selbst vertraut wird:\n"_s
        + CertificateProblemsText(Info) + u"\n\n"_s + CertificateDetailsText(Info)
        + u"\n\nVergleichen Sie den Fingerabdruck mit dem, den der Betreiber des Servers nennt. Wenn Sie dem "
          u"Zertifikat vertrauen, wird es für diesen Server gespeichert; ein anderes Zertifikat wird danach "
          u"abgelehnt."_s;
    // Cancel is the default: Enter alone never trusts a certificate.
    return MsgBox3(u"Unbekanntes Zertifikat"_s, Text, u"&Vertrauen|&Abbrechen"_s,
                   mbIconWarning | mbDefButton2, Form)
        == -1;
}
