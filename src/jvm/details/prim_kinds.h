// The eight primitive kinds with their jvalue member and the JNI name part
// of their functions (Get<Name>Field, Call<Name>Method, ...), for switches
// that do the same for every kind: X(kind, member, Name).
#pragma once

#define YELVO_JVM_FOR_EACH_PRIM(X) \
  X(BT_BOOLEAN_PRIM, z, Boolean)   \
  X(BT_BYTE_PRIM, b, Byte)         \
  X(BT_CHAR_PRIM, c, Char)         \
  X(BT_SHORT_PRIM, s, Short)       \
  X(BT_INT_PRIM, i, Int)           \
  X(BT_LONG_PRIM, j, Long)         \
  X(BT_FLOAT_PRIM, f, Float)       \
  X(BT_DOUBLE_PRIM, d, Double)
