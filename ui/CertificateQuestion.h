#pragma once

struct TCertificateInfo;
class QObject;

// Shows the certificate of a server that is neither verified by a CA nor
// pinned, and asks whether to trust it. "Abbrechen" is the default.
bool AskAcceptCertificate(const TCertificateInfo &Info, QObject *Form);
