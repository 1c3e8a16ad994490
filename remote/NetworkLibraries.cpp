/*
 * Starts libcurl and then libssh for the whole process, and stops whichever of them started when
 * the object goes.
 */
#include "NetworkLibraries.h"

#include <curl/curl.h>
#include <libssh/libssh.h>

using namespace Qt::StringLiterals;

TNetworkLibraries::TNetworkLibraries()
{
    FCurl = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    FSsh = FCurl && ssh_init() == SSH_OK;
    if (!FCurl || !FSsh) {
        // The destructor does not run after the throw, so curl is stopped here.
        if (FCurl)
            curl_global_cleanup();
        FCurl = false;
        throw ESocketsError(u"WsaStartup not successful"_s);
    }
}

TNetworkLibraries::~TNetworkLibraries()
{
    if (FSsh)
        ssh_finalize();
    if (FCurl)
        curl_global_cleanup();
}
