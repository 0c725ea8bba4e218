// Sanitizer settings of the test binary that runs a JVM in-process.
//
// The JVM handles SIGSEGV itself (implicit null checks, safepoint polls), so
// the sanitizer leaves the signal to it. What the JVM allocates lives as
// long as the process. The settings of every sanitized binary
// (cmake/sanitizer_defaults.cc) come first: without them the leak check's
// tracer faults on the dynamic TLS of libjvm.so.
extern "C" const char* __asan_default_options() {
  return "intercept_tls_get_addr=0:handle_segv=0:allow_user_segv_handler=1";
}
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libjvm.so\nleak:add_to_global_resize\nleak:_dl_map_object_deps\n"
         "leak:_dlerror_run\nleak:Java_java_util_zip_Inflater_init\nleak:inflateInit2_\n";
}
