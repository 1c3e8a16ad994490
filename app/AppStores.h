#pragma once

#include "KtxKeyring.h"
#include "KtxMisc.h"

#include <QString>

// The identity, the two process-wide settings stores and the desktop's
// keyring for passwords, the same for the window and the command line. Called
// on the main thread once the application object exists.
inline void OpenAppStores()
{
    using namespace Qt::StringLiterals;
    SetAppInfo(u"Veldrun"_s, u"Veldrun"_s, QStringLiteral(VELDRUN_VERSION), QString());
    CreateSettings(u"Software/Orvelle/Veldrun"_s, true, SettingsFolder() + u"Veldrun.ini"_s);
    static TKeyringStore Keyring;
    SetSecretStore(&Keyring);
}
