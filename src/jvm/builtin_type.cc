/*
 * Names the built-in type kinds and sorts them into groups by arithmetic on the enum values, so
 * renumbering the enum changes the answers here.
 */
#include "jvm/builtin_type.h"

// The order must follow the enum values: a missing entry would shift the later names and leave a
// null at the end.
const char* const __builtinTypeNames__[BT_LAST + 1] = {
    "BT_NONE",        "BT_VOID",         "BT_CLASS",        "BT_OBJECT",
    "BT_WILDCARD",    "BT_BOOLEAN",      "BT_BOOLEAN_PRIM", "BT_BOOLEAN_ARRAY",
    "BT_BYTE",        "BT_BYTE_PRIM",    "BT_BYTE_ARRAY",   "BT_CHAR",
    "BT_CHAR_PRIM",   "BT_CHAR_ARRAY",   "BT_SHORT",        "BT_SHORT_PRIM",
    "BT_SHORT_ARRAY", "BT_INT",          "BT_INT_PRIM",     "BT_INT_ARRAY",
    "BT_LONG",        "BT_LONG_PRIM",    "BT_LONG_ARRAY",   "BT_FLOAT",
    "BT_FLOAT_PRIM",  "BT_FLOAT_ARRAY",  "BT_DOUBLE",       "BT_DOUBLE_PRIM",
    "BT_DOUBLE_ARRAY", "BT_BYTE_BUFFER", "BT_STRING",       "BT_ITERATOR",
    "BT_LIST",        "BT_MAP",          "BT_SET",          "BT_ARRAY_LIST",
    "BT_HASH_MAP",    "BT_HASH_SET",     "BT_LAST",
};

namespace {

// Position within the primitive triples (box 0, primitive 1, array 2), or
// -1 outside them.
int tripleSlot(BuiltinType kind) {
  // Without the range check BT_STRING would pass as a primitive: (30 - 5) % 3 = 1.
  if (kind < BT_BOOLEAN || kind > BT_DOUBLE_ARRAY) return -1;
  // BT_INT_ARRAY gives (19 - 5) % 3 = 2.
  return (kind - BT_BOOLEAN) % 3;
}

}  // namespace

bool isPrimKind(BuiltinType kind) { return tripleSlot(kind) == 1; }
bool isPrimBoxKind(BuiltinType kind) { return tripleSlot(kind) == 0; }
bool isPrimArrayKind(BuiltinType kind) { return tripleSlot(kind) == 2; }

bool isExtraClassKind(BuiltinType kind) {
  return kind == BT_OBJECT || kind == BT_WILDCARD ||
         (kind >= BT_BYTE_BUFFER && kind <= BT_HASH_SET);
}

const char* builtinTypeName(BuiltinType kind) {
  // An integer cast to the enum may lie outside the table.
  if (kind < BT_NONE || kind > BT_LAST) return "<invalid>";
  return __builtinTypeNames__[kind];
}
