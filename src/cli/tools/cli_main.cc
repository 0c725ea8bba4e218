// yelvofsx-cli: cache jobs, status and listings of the namespace service
// from the command line (see cli/cli.h).
#include <spdlog/spdlog.h>

#include <iostream>
#include <string>
#include <vector>

#include "cli/cli.h"

int main(int argc, char** argv) {
  // The RPC layer's own error lines only repeat what the command reports.
  spdlog::set_level(spdlog::level::critical);
  const std::vector<std::string> args(argv + 1, argv + argc);
  return yfsxCliRun(args, std::cout, std::cerr);
}
