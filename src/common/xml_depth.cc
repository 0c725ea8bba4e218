#include "common/xml_depth.h"

bool ycomXmlTooDeep(std::string_view text, int32_t maxDepth) {
  int32_t depth = 0;
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] == '<') {
      const char next = text[i + 1];
      if (next == '/') {
        --depth;
      } else if (next != '!' && next != '?') {
        if (++depth > maxDepth) return true;
      }
    } else if (text[i] == '/' && text[i + 1] == '>') {
      --depth;
    }
  }
  return false;
}
