// Leak-check settings of a test binary that runs GSSAPI exchanges: the
// GSSAPI library keeps the credentials it acquired once for the process
// (the same bytes for one exchange or many).
extern "C" const char* __lsan_default_suppressions() { return "leak:gss_acquire_cred_from\n"; }
