// A bound on element nesting for replies parsed by RapidXML, which recurses
// once per open element: a reply nested deeper than any real one is refused
// before it can exhaust the stack.
#pragma once

#include <cstdint>
#include <string_view>

inline constexpr int32_t kYcomXmlMaxDepth = 256;

// Whether some element of text opens more than maxDepth levels deep, as
// RapidXML reads it: start tags (with their quoted attribute values) count
// up, closing tags down; comments, CDATA, declarations and the DOCTYPE
// are skipped whole. Reading stops at a NUL or where the parser would
// fail: malformed text is left to the parser.
bool ycomXmlTooDeep(std::string_view text, int32_t maxDepth = kYcomXmlMaxDepth);
