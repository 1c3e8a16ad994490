/*
 * Keeps a copy of the connection settings of one profile, so that clients can be built and logged
 * in without reading the profile again. Make creates a client for the security kind and gives it
 * the server's time zone and charset; Connect then logs it in in the way the login kind asks.
 */
#include "ClientRecipe.h"

#include "Bib.h"
#include "KtxLogger.h"
#include "ServerTimeZone.h"

using namespace Qt::StringLiterals;

TClientRecipe::TClientRecipe(const THomeProfile &Profile, TLogger *Logger)
    : FSecurity(Profile.FtpSecurity), FCharset(Profile.ServerCharset), FServer(Profile.Server), FUser(Profile.User),
      FPassword(Profile.Password), FLogin(Profile.Login()), FKeyFile(Profile.KeyFile)
{
    bool Known = true;
    FZone = ServerTimeZoneFromName(Profile.ServerTimeZone, &Known);
    FZoneOffsets = Profile.ServerZoneOffsets;
    // An unknown zone is reported here once, and not again for each client that Make builds later.
    if (!Known)
        TLogger::Log(Logger,
                     u"Unbekannte Zeitzone des Servers \u201E"_s + Profile.ServerTimeZone +
                         u"\u201C: Zeiten aus LIST werden als UTC gelesen."_s,
                     ltWarning);
}

std::unique_ptr<TCustomFtpClient> TClientRecipe::Make(TLogger *Logger) const
{
    std::unique_ptr<TCustomFtpClient> Client = MakeFtpClient(FSecurity, Logger);
    Client->SetServerTimeZone(FZone, FZoneOffsets);
    Client->SetServerCharset(FCharset);
    return Client;
}

bool TClientRecipe::Connect(TCustomFtpClient &Client) const
{
    switch (FLogin) {
    case slKeyFile:
        return Client.ConnectKeyFile(FServer, FUser, FPassword, FKeyFile);
    case slAgent:
        // With agent login an empty password is passed.
        return Client.Connect(FServer, FUser, QString());
    case slPassword:
        break;
    }
    return Client.Connect(FServer, FUser, FPassword);
}
