#pragma once
// A failed property ends the run as a crash, so that libFuzzer keeps the input.

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(Condition)                                                          \
  do {                                                                                 \
    if (!(Condition)) {                                                                \
      std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #Condition); \
      std::abort();                                                                    \
    }                                                                                  \
  } while (false)
