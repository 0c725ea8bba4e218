// Fields of the plain parameter and result holders: a member with its
// getter and setter. A shared field's getter hands out the held pointer and
// its setter stores the pointer given (no copy); a value field is read and
// written by value.
#pragma once

#define YOBJ_SHARED_FIELD(Type, getter, setter, member, init) \
 public:                                                      \
  const Type& getter() const { return member; }               \
  void setter(const Type& v) { member = v; }                  \
                                                              \
 private:                                                     \
  Type member = init;

#define YOBJ_VALUE_FIELD(Type, getter, setter, member, init) \
 public:                                                     \
  Type getter() const { return member; }                     \
  void setter(Type v) { member = v; }                        \
                                                             \
 private:                                                    \
  Type member = init;

// A text that starts as a new empty string of its own, or absent.
#define YOBJ_TEXT_FIELD(getter, setter, member) \
  YOBJ_SHARED_FIELD(YdoStringPtr, getter, setter, member, YdoStrUtil::toPtr())
#define YOBJ_ABSENT_TEXT_FIELD(getter, setter, member) \
  YOBJ_SHARED_FIELD(YdoStringPtr, getter, setter, member, nullptr)
