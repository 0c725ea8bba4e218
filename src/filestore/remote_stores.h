// Registers the remote store kinds this build has with the file-store
// manager (YfsxFileStoreManager::registerStoreFactory). Both programs call
// it once while they start, before the first request; calling it again
// registers the same factories again.
#pragma once

void yfsxRegisterRemoteFileStores();
