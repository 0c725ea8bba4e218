// yelvofsx-storageservice: the storage service program.

#include <boost/filesystem.hpp>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <iostream>
#include <memory>

#include "common/options.h"
#include "common/process_util.h"
#include "storage/sts_main.h"
#include "storage/sts_options.h"

namespace {

void printBanner() {
  std::cout << R"( __   __   _            _____ ____       )" << "\n"
            << R"( \ \ / /__| |_   _____ |  ___/ ___|__  __)" << "\n"
            << R"(  \ V / _ \ \ \ / / _ \| |_  \___ \\ \/ /)" << "\n"
            << R"(   | |  __/ |\ V / (_) |  _|  ___) |>  < )" << "\n"
            << R"(   |_|\___|_| \_/ \___/|_|   |____//_/\_\)" << "\n"
            << "                                          " << "\n";
  std::time_t now = std::time(nullptr);
  std::cout << "Starting YelvoFSx storage service at " << std::ctime(&now) << "\n";
  std::cout << "YelvoFSx version: " << YfsxStsOptions::kVersion << "\n";
  std::cout << "Git revision: " << YfsxStsOptions::kGitRevision << "\n" << std::flush;
}

}  // namespace

int main(int argc, char** argv) {
  printBanner();
  auto exe = boost::filesystem::absolute(argv[0]);
  YcomUtil::setBasePath(exe.parent_path().parent_path().string());
  // Read by the options when they are constructed.
  ::setenv(YfsxStsOptions::kConfNameVariable, "yelvofsx.cfg", 0);
  try {
    auto args = std::make_shared<YcomArguments>(argc, argv);
    auto main = std::make_shared<YfsxStsMain>(args);
    main->run();
    return main->getExitCode();
  } catch (const std::exception& e) {
    std::cerr << "YfsxStsMain run failed " << e.what() << std::flush;
    return -1;
  }
}
