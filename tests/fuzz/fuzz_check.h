#pragma once

#include <cstdio>
#include <cstdlib>

// A property that a fuzz target asserts: when it does not hold, the target stops with the
// condition and its place, and libFuzzer keeps the input that broke it.
#define FUZZ_CHECK(condition)                                                                     \
    do {                                                                                          \
        if (!(condition)) {                                                                       \
            std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                         \
        }                                                                                         \
    } while (false)
