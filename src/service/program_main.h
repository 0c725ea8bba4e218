// The entry shared by both server programs: banner, install base, default
// configuration file name, then the program's main object.
//
//   int main(int argc, char** argv) {
//     return yfsxRunProgram<YfsxNsMain>(argc, argv, kNamespaceProgram);
//   }

#ifndef YELVO_SERVICE_PROGRAM_MAIN_H_
#define YELVO_SERVICE_PROGRAM_MAIN_H_

#include <exception>
#include <iostream>
#include <memory>

#include "common/options.h"

struct YfsxProgramInfo {
  const char* service;           // "namespace", "storage"
  const char* mainName;          // class named when run() throws
  const char* version;
  const char* revision;
  const char* confNameVariable;  // set to "yelvofsx.cfg" unless already set
};

// Prints the banner, sets the install base (the folder above the program's
// own) and the configuration file's default name.
void yfsxPrepareProgram(const char* argv0, const YfsxProgramInfo& info);

// Runs Main (constructed over the arguments) and returns its exit code, or
// -1 when it throws.
template <class Main>
int yfsxRunProgram(int argc, char** argv, const YfsxProgramInfo& info) {
  yfsxPrepareProgram(argv[0], info);
  try {
    auto args = std::make_shared<YcomArguments>(argc, argv);
    auto main = std::make_shared<Main>(args);
    main->run();
    return main->getExitCode();
  } catch (const std::exception& e) {
    std::cerr << info.mainName << " run failed " << e.what() << std::flush;
    return -1;
  }
}

#endif  // YELVO_SERVICE_PROGRAM_MAIN_H_
