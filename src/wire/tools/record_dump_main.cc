// Prints a stored or captured record in readable form, secrets redacted.
//
//   yelvofsx-record-dump TABLE FILE   dump FILE as a TABLE record
//   yelvofsx-record-dump --list       list the known tables
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "wire/record_registry.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--list") {
    for (const auto& type : yfsxRecordTypes()) std::cout << type.name << "\n";
    return 0;
  }
  if (argc != 3) {
    std::cerr << "usage: " << argv[0] << " TABLE FILE | --list\n";
    return 2;
  }
  if (yfsxFindRecordType(argv[1]) == nullptr) {
    std::cerr << "unknown table " << argv[1] << "\n";
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  if (!in) {
    std::cerr << "cannot read " << argv[2] << "\n";
    return 1;
  }
  std::string bytes((std::istreambuf_iterator<char>(in)),
                    std::istreambuf_iterator<char>());
  std::string out;
  if (!yfsxDumpRecord(argv[1], bytes, &out)) {
    std::cerr << "not a valid " << argv[1] << " record (" << bytes.size()
              << " bytes)\n";
    return 1;
  }
  std::cout << out << "\n";
  return 0;
}
