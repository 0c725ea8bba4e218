#include "common/xml_depth.h"

namespace {

// Position just past the first `end` at or after i, or npos.
size_t skipPast(std::string_view text, size_t i, std::string_view end) {
  const size_t at = text.find(end, i);
  return at == std::string_view::npos ? at : at + end.size();
}

// Position just past the '>' of "<!DOCTYPE ...>" whose body starts at i,
// skipping a bracketed internal subset as the parser does; or npos.
size_t skipDoctype(std::string_view text, size_t i) {
  int32_t brackets = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '[') {
      ++brackets;
    } else if (c == ']') {
      if (brackets > 0) --brackets;
    } else if (c == '>' && brackets == 0) {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The parser's characters of element and attribute names.
bool isNameChar(char c) { return !isBlank(c) && c != '/' && c != '>' && c != '?'; }
bool isAttributeNameChar(char c) {
  return isNameChar(c) && c != '<' && c != '=' && c != '!';
}

}  // namespace

bool ycomXmlTooDeep(std::string_view text, int32_t maxDepth) {
  // The parser stops at the first NUL.
  text = text.substr(0, text.find('\0'));
  int32_t depth = 0;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '<') {
      ++i;
      continue;
    }
    const std::string_view rest = text.substr(i);
    if (rest.starts_with("</")) {
      --depth;
      i = skipPast(text, i + 2, ">");
    } else if (rest.starts_with("<?")) {
      i = skipPast(text, i + 2, "?>");
    } else if (rest.starts_with("<!--")) {
      i = skipPast(text, i + 4, "-->");
    } else if (rest.starts_with("<![CDATA[")) {
      i = skipPast(text, i + 9, "]]>");
    } else if (rest.starts_with("<!DOCTYPE") && rest.size() > 9 && isBlank(rest[9])) {
      i = skipDoctype(text, i + 10);
    } else if (rest.starts_with("<!")) {
      i = skipPast(text, i + 2, ">");
    } else {
      // A start tag, read as the parser reads it; where the parser would
      // fail, it stops there, so the rest does not count.
      size_t j = i + 1;
      auto blanks = [&] {
        while (j < text.size() && isBlank(text[j])) ++j;
      };
      const size_t name = j;
      while (j < text.size() && isNameChar(text[j])) ++j;
      if (j == name) return false;
      blanks();
      while (j < text.size() && isAttributeNameChar(text[j])) {
        while (j < text.size() && isAttributeNameChar(text[j])) ++j;
        blanks();
        if (j == text.size() || text[j] != '=') return false;
        ++j;
        blanks();
        if (j == text.size() || (text[j] != '"' && text[j] != '\'')) return false;
        const size_t close = text.find(text[j], j + 1);  // the value may hold '<', '>' and "/>"
        if (close == std::string_view::npos) return false;
        j = close + 1;
        blanks();
      }
      const bool opens = j < text.size() && text[j] == '>';
      const bool empty = j + 1 < text.size() && text[j] == '/' && text[j + 1] == '>';
      if (!opens && !empty) return false;
      if (depth + 1 > maxDepth) return true;
      if (opens) ++depth;
      i = j + (opens ? 1 : 2);
    }
  }
  return false;
}
