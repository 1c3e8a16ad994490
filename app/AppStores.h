#pragma once

#include "KtxMisc.h"

#include <QString>

// The identity and the two process-wide settings stores, the same for the
// window and the command line.
inline void OpenAppStores()
{
    using namespace Qt::StringLiterals;
    SetAppInfo(u"Veldrun"_s, u"Veldrun"_s, QStringLiteral(VELDRUN_VERSION), QString());
    CreateSettings(u"Software/Orvelle/Veldrun"_s, true, SettingsFolder() + u"Veldrun.ini"_s);
}
