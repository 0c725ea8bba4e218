// The command-line client as the end-to-end runs start it (the e2e target
// names the program in YELVO_CLI).
#pragma once

#include <string>

#include "common/reference_tools.h"
#include "common/scoped_temp_dir.h"
#include "common/test_files.h"
#include "e2e/e2e_cluster.h"

namespace e2e {

// `yelvofsx-cli --namespace=<ns> --user=alice <args>` (args as the shell
// reads them; --timeout is the job time-out unless args give one): its exit
// status in *status and what it printed, standard error after
// "--- stderr:".
inline std::string runCli(const std::string& ns, const std::string& args, int* status) {
  ScopedTempDir dir;
  const std::string out =
      reftools::runCommand(std::string(YELVO_CLI) + " --namespace=" + ns +
                               " --user=alice --timeout=" + std::to_string(kJobMs / 1000) + " " +
                               args + " 2>" + dir.sub("err"),
                           status);
  return out + "--- stderr:\n" + testfiles::readFile(dir.sub("err"));
}

}  // namespace e2e
