/*
 * A single unowned pointer holds the secret store in use.
 */
#include "KtxSecretStore.h"

namespace {
TSecretStore *CurrentStore = nullptr;
} // namespace

TSecretStore *SecretStore()
{
    return CurrentStore;
}

void SetSecretStore(TSecretStore *Store)
{
    CurrentStore = Store;
}
