// A library with code: loading it runs its constructor, which leaves a mark in the environment.
#include <cstdlib>

__attribute__((constructor)) static void mark_loaded() {
    ::setenv("KERNEL_TEST_LIBRARY_LOADED", "1", 1);
}

extern "C" int kernel_test_answer() {
    return 42;
}
