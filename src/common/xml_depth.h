// A bound on element nesting for replies parsed by RapidXML, which recurses
// once per open element: a reply nested deeper than any real one is refused
// before it can exhaust the stack.
#pragma once

#include <cstdint>
#include <string_view>

inline constexpr int32_t kYcomXmlMaxDepth = 256;

// Whether some element of text opens more than maxDepth levels deep.
// Counts "<name" up and "</" and "/>" down; declarations ("<?", "<!") do
// not count. Malformed text is left to the parser.
bool ycomXmlTooDeep(std::string_view text, int32_t maxDepth = kYcomXmlMaxDepth);
