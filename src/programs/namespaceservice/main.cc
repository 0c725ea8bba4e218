// yelvofsx-namespaceservice: the namespace service program.

#include "filestore/remote_stores.h"
#include "namespace/ns_main.h"
#include "namespace/ns_options.h"
#include "objfilestore/object_store_registration.h"
#include "service/program_main.h"

int main(int argc, char** argv) {
  // Nimbo and S3 paths reach their object stores; HDFS and data-lake
  // paths theirs.
  yfsxRegisterObjectFileStores();
  yfsxRegisterRemoteFileStores();
  const YfsxProgramInfo info{"namespace", "YfsxNsMain", YfsxNsOptions::kVersion,
                             YfsxNsOptions::kGitRevision,
                             YfsxNsOptions::kConfNameVariable};
  return yfsxRunProgram<YfsxNsMain>(argc, argv, info);
}
