// Sanitizer settings compiled into every program, test and benchmark of the
// sanitizer build (yelvo_sanitizer_defaults in YelvoModules.cmake); the
// *_OPTIONS variables still override them.
//
// intercept_tls_get_addr=0: the __tls_get_addr interceptor of GCC 12's
// runtime (and LLVM's before 17) takes a dynamic TLS block that malloc
// placed at page offset 16 for a glibc 2.19 block and reads the allocator's
// chunk header in front of it as the block's address and size; the leak
// check at exit then scans that range and its tracer dies ("Tracer caught
// signal 11"). Every module loaded at run time with thread-local variables
// (the authentication plug-in, the JVM) can hit it. Without the interceptor
// a dynamic TLS block is an ordinary heap block, reachable from its
// thread's vector: what it points to is still found, and leaks still are.
extern "C" const char* __asan_default_options() {
  return "intercept_tls_get_addr=0";
}
