#pragma once

// What a user types into the server field: "host", "host:port", or a URL
// such as "sftp://anna@example.org:2222/www". The URL's parts go to the
// profile's own fields, so the clients only ever see "host[:port]".

#include "KtxFtpClient.h"

#include <QString>

#include <optional>

struct TServerAddress {
    QString Server;                        // "host" or "host:port"
    std::optional<TFtpSecurity> Security;  // from the URL's scheme
    QString User;                          // from "user@" in a URL
    QString RemoteRoot;                    // from a URL's path ("/www")
};

// Empty on success; otherwise a German sentence that names what is wrong.
QString SplitServerAddress(const QString &Text, TServerAddress &Out);
