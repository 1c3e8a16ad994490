#pragma once

// How every client of one operation is made and logged in: the first one on
// the engine thread and the pool's further ones alike. A copy of what the
// profile says, so that no worker ever reads the profile.

#include "Bib.h"
#include "KtxFtpClient.h"

#include <QString>
#include <QTimeZone>

#include <memory>

class THomeProfile;
class TLogger;

class TClientRecipe {
public:
    TClientRecipe() = default;
    // An unknown server time zone is logged once, here.
    TClientRecipe(const THomeProfile &Profile, TLogger *Logger);

    std::unique_ptr<TCustomFtpClient> Make(TLogger *Logger) const;
    bool Connect(TCustomFtpClient &Client) const;

private:
    TFtpSecurity FSecurity = fsFTP;
    QTimeZone FZone;
    TListOffsets FZoneOffsets = TListOffsets::PerDate;
    QString FCharset;
    QString FServer;
    QString FUser;
    QString FPassword;
    TSshLogin FLogin = slPassword;
    QString FKeyFile;
};
