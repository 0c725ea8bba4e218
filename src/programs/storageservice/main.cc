// yelvofsx-storageservice: the storage service program.

#include "filestore/remote_stores.h"
#include "objfilestore/object_store_registration.h"
#include "service/program_main.h"
#include "storage/sts_main.h"
#include "storage/sts_options.h"

int main(int argc, char** argv) {
  // Nimbo and S3 paths reach their object stores; HDFS and data-lake
  // paths theirs.
  yfsxRegisterObjectFileStores();
  yfsxRegisterRemoteFileStores();
  const YfsxProgramInfo info{"storage", "YfsxStsMain", YfsxStsOptions::kVersion,
                             YfsxStsOptions::kGitRevision,
                             YfsxStsOptions::kConfNameVariable};
  return yfsxRunProgram<YfsxStsMain>(argc, argv, info);
}
