// Helpers shared by the inode model tests.
#pragma once

#include <memory>
#include <sstream>
#include <string>

#include "inode/inode_info.h"

inline YdoStringPtr S(const std::string& s) { return std::make_shared<std::string>(s); }

// The printed form of a record, through operator<<.
inline std::string printed(const YfsxInodeInfo& inode) {
  std::ostringstream os;
  os << inode;
  return os.str();
}
