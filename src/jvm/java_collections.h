// The seven java.util collection types known by a built-in kind. They add
// no collection operations: calls go through JavaObject with the members
// their class information collected.
#pragma once

#include <jni.h>

#include <memory>

#include "jvm/java_class.h"
#include "jvm/java_object.h"

template <typename Self, typename ClassT>
class JavaCollectionObject : public JavaBuiltinObject<Self, ClassT> {
 public:
  using JavaBuiltinObject<Self, ClassT>::JavaBuiltinObject;
  // Consumes the local reference; without a class the wrapper holds
  // neither class nor reference and the reference stays the caller's.
  static std::shared_ptr<Self> makeGlobal(jobject obj, JNIEnv* env) {
    auto wrapper = std::make_shared<Self>(JniRefPolicy::GLOBAL);
    wrapper->initWith(env, obj);
    return wrapper;
  }
};

#define YELVO_DECLARE_COLLECTION(CLASS, WRAPPER, KIND)                    \
  class CLASS : public JavaBuiltinClass<CLASS, KIND> {                    \
   public:                                                                \
    CLASS();                                                              \
    ~CLASS() override;                                                    \
    std::shared_ptr<JavaObject> wrap(jobject obj, JNIEnv* env) override;  \
  };                                                                      \
  class WRAPPER : public JavaCollectionObject<WRAPPER, CLASS> {           \
   public:                                                                \
    using JavaCollectionObject::JavaCollectionObject;                     \
    ~WRAPPER() override;                                                  \
  };

YELVO_DECLARE_COLLECTION(JavaIteratorClass, JavaIterator, BT_ITERATOR)
YELVO_DECLARE_COLLECTION(JavaListClass, JavaList, BT_LIST)
YELVO_DECLARE_COLLECTION(JavaArrayListClass, JavaArrayList, BT_ARRAY_LIST)
YELVO_DECLARE_COLLECTION(JavaMapClass, JavaMap, BT_MAP)
YELVO_DECLARE_COLLECTION(JavaHashMapClass, JavaHashMap, BT_HASH_MAP)
YELVO_DECLARE_COLLECTION(JavaSetClass, JavaSet, BT_SET)
YELVO_DECLARE_COLLECTION(JavaHashSetClass, JavaHashSet, BT_HASH_SET)
#undef YELVO_DECLARE_COLLECTION
