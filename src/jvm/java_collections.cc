#include "jvm/java_collections.h"

#define YELVO_DEFINE_COLLECTION(CLASS, WRAPPER, NAME)                \
  CLASS::CLASS() { setClassName(NAME); }                             \
  CLASS::~CLASS() = default;                                         \
  std::shared_ptr<JavaObject> CLASS::wrap(jobject obj, JNIEnv* env) { \
    return WRAPPER::makeLocal(obj, env);                             \
  }                                                                  \
  WRAPPER::~WRAPPER() = default;

YELVO_DEFINE_COLLECTION(JavaIteratorClass, JavaIterator, "java/util/Iterator")
YELVO_DEFINE_COLLECTION(JavaListClass, JavaList, "java/util/List")
YELVO_DEFINE_COLLECTION(JavaArrayListClass, JavaArrayList, "java/util/ArrayList")
YELVO_DEFINE_COLLECTION(JavaMapClass, JavaMap, "java/util/Map")
YELVO_DEFINE_COLLECTION(JavaHashMapClass, JavaHashMap, "java/util/HashMap")
YELVO_DEFINE_COLLECTION(JavaSetClass, JavaSet, "java/util/Set")
YELVO_DEFINE_COLLECTION(JavaHashSetClass, JavaHashSet, "java/util/HashSet")
#undef YELVO_DEFINE_COLLECTION
