#include "rpc/errno.h"

#include <cstring>

namespace yrpc {

const char* ErrorCodeText(int code) {
  if (code == 0) return "OK";
  for (const auto& info : kErrorCodes) {
    if (info.code == code) return info.meaning;
  }
  if (code > 0 && code < 1000) {
    // strerror is not thread-safe in general; strerrordesc_np is.
    const char* s = strerrordesc_np(code);
    if (s != nullptr) return s;
  }
  return "Unknown error";
}

}  // namespace yrpc
