// What every fuzz target in fuzz/ shares: the entry point it defines and FUZZ_CHECK.
//
// LLVMFuzzerTestOneInput is called once per input, by libFuzzer or by the corpus replay
// (replay_main.cpp); it returns 0. FUZZ_CHECK states what a target asserts about the code it
// drives: a failed check prints what was expected and aborts, which libFuzzer reports as a
// crash with the input that caused it and which fails the replay test. Unlike assert() it
// is never compiled out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

#define FUZZ_CHECK(condition, what)                                                                \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: check failed: %s (%s)\n", __FILE__, __LINE__, #condition, \
                         what);                                                                    \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)
