/*
 * Brings a server process to the state its main object expects: prints the start-up banner, then
 * fixes the install base and the configuration name. It has to run before the options are
 * constructed.
 */
#include "service/program_main.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "common/process_util.h"

void yfsxPrepareProgram(const char* argv0, const YfsxProgramInfo& info) {
  std::cout << R"( __   __   _            _____ ____       )" << "\n"
            << R"( \ \ / /__| |_   _____ |  ___/ ___|__  __)" << "\n"
            << R"(  \ V / _ \ \ \ / / _ \| |_  \___ \\ \/ /)" << "\n"
            << R"(   | |  __/ |\ V / (_) |  _|  ___) |>  < )" << "\n"
            << R"(   |_|\___|_| \_/ \___/|_|   |____//_/\_\)" << "\n"
            << "                                         " << "\n";
  std::time_t now = std::time(nullptr);
  std::cout << "Starting YelvoFSx " << info.service << " service at "
            << std::ctime(&now) << "\n";
  std::cout << "YelvoFSx version: " << info.version << "\n";
  std::cout << "Git revision: " << info.revision << "\n" << std::flush;
  // The error_code overload reports failure without throwing; this code runs before yfsxRunProgram
  // enters its try block.
  std::error_code ec;
  auto exe = std::filesystem::absolute(argv0, ec);
  // The first parent drops the program's name, the second its folder: /opt/y/bin/server gives
  // /opt/y.
  YcomUtil::setBasePath(exe.parent_path().parent_path().string());
  // Read by the options when they are constructed.
  ::setenv(info.confNameVariable, "yelvofsx.cfg", 0);
}
