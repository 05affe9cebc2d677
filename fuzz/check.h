// What every fuzz target uses: an invariant that, when broken, stops the
// fuzzer with the input that broke it.
#pragma once

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition, ...)                                                  \
    do {                                                                            \
        if (!(condition)) {                                                         \
            std::fprintf(stderr, "\ninvariant broken at %s:%d: %s\n", __FILE__,     \
                         __LINE__, #condition);                                     \
            std::fprintf(stderr, "" __VA_ARGS__);                                   \
            std::fprintf(stderr, "\n");                                             \
            std::abort();                                                           \
        }                                                                           \
    } while (false)
