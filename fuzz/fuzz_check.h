// What a fuzz target does when an input breaks one of its properties: name
// the property and abort. libFuzzer then keeps the input as a crash, and a
// replay in a build without sanitizers fails just the same.
#pragma once

#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void fuzz_check_failed(const char* file, int line, const char* condition) {
  std::fprintf(stderr, "%s:%d: property broken: %s\n", file, line, condition);
  std::abort();
}

#define FUZZ_CHECK(condition) ((condition) ? (void)0 : fuzz_check_failed(__FILE__, __LINE__, #condition))
