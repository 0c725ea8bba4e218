// The example client of docs/clients.md (docs/examples/client.py) as the
// end-to-end runs start it.
#pragma once

#include <cstdlib>
#include <string>

#include "common/reference_tools.h"

namespace e2e {

// A python3 with the example's two modules (the system's first), or "".
inline std::string pythonForExample() {
  for (const char* p : {"/usr/bin/python3", "python3"}) {
    if (std::system(
            (std::string(p) + " -c 'import flatbuffers, zstandard' >/dev/null 2>&1").c_str()) ==
        0) {
      return p;
    }
  }
  return "";
}

// The client run by `python` on `path` with `flags` (a later --namespace
// wins): standard output and error together, its exit status in *status.
inline std::string runExampleClient(const std::string& python, const std::string& ns,
                                    const std::string& path, const std::string& flags,
                                    int* status) {
  const std::string cmd = python + " " + YELVO_SOURCE_DIR +
                          "/docs/examples/client.py --namespace " + ns +
                          " --user alice --timeout 120 --flatc " + YELVO_FLATC + " --schema " +
                          YELVO_SOURCE_DIR + "/src/wire/schema " + flags + " '" + path + "' 2>&1";
  return reftools::runCommand(cmd, status);
}

}  // namespace e2e
