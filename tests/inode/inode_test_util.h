// Helpers shared by the inode model tests.
#pragma once

#include <memory>
#include <sstream>
#include <string>

#include "common/test_strings.h"
#include "inode/inode_info.h"

// The printed form of a record, through operator<<.
inline std::string printed(const YfsxInodeInfo& inode) {
  std::ostringstream os;
  os << inode;
  return os.str();
}
