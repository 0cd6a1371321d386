#pragma once

#include <cstdio>
#include <cstdlib>

// Stops the fuzz run on a broken invariant: the fuzzer keeps the input that
// broke it as a crash, and the message says which one.
#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)
