#pragma once

#include "KtxTypes.h"

// Raised when the network libraries cannot be started; start-up stops.
class ESocketsError : public Exception {
public:
    using Exception::Exception;
};

// libcurl's and libssh's process-wide state, started once at program start
// (before any other thread exists: neither start is thread-safe) and stopped
// when the object goes. Raises ESocketsError("WsaStartup not successful") when
// either library does not start.
class TNetworkLibraries {
public:
    TNetworkLibraries();
    ~TNetworkLibraries();
    TNetworkLibraries(const TNetworkLibraries &) = delete;
    TNetworkLibraries &operator=(const TNetworkLibraries &) = delete;

private:
    bool FCurl = false;
    bool FSsh = false;
};
