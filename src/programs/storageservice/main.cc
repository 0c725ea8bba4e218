// yelvofsx-storageservice: the storage service program.

#include "filestore/remote_stores.h"
#include "service/program_main.h"
#include "storage/sts_main.h"
#include "storage/sts_options.h"

int main(int argc, char** argv) {
  yfsxRegisterRemoteFileStores();
  const YfsxProgramInfo info{"storage", "YfsxStsMain", YfsxStsOptions::kVersion,
                             YfsxStsOptions::kGitRevision,
                             YfsxStsOptions::kConfNameVariable};
  return yfsxRunProgram<YfsxStsMain>(argc, argv, info);
}
