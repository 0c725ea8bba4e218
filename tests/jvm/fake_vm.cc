// A stand-in for a VM library in the JVM start tests. Copies are loaded
// with global symbols, so the counter has internal linkage: every copy
// counts its own calls.
#ifdef YELVO_FAKE_VM_ENTRY
#include <jni.h>

namespace {
int gCreateCalls = 0;
}  // namespace

extern "C" {
int fakeVmCreateCalls() { return gCreateCalls; }

// Refuses to create a VM.
JNIEXPORT jint JNICALL JNI_CreateJavaVM(JavaVM** vm, void** env, void*) {
  ++gCreateCalls;
  *vm = nullptr;
  *env = nullptr;
  return JNI_ERR;
}
}
#else
extern "C" int fakeVmMarker() { return 1; }
#endif
