#pragma once

struct TCertificateInfo;
struct THostKeyInfo;
class QObject;

// Shows the certificate of a server that is neither verified by a CA nor
// pinned, and asks whether to trust it. "Abbrechen" is the default.
bool AskAcceptCertificate(const TCertificateInfo &Info, QObject *Form);
// Shows the key type and fingerprint of an SSH host key no known_hosts file
// holds, and asks whether to trust it. "Abbrechen" is the default.
bool AskAcceptHostKey(const THostKeyInfo &Info, QObject *Form);
