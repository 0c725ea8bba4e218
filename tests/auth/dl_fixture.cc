// Entry points the loader tests bind.
extern "C" {
int yauth_fixture_add(int a, int b) { return a + b; }
const char* yauth_fixture_name() { return "fixture"; }
}
