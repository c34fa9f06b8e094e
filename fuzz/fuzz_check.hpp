#pragma once
// What a fuzz target asserts. A broken property ends the run like a crash does, so libFuzzer
// keeps the input and the corpus regression fails, in every build (NDEBUG or not).
#include <cstdio>
#include <cstdlib>
#include <string_view>

#define FUZZ_CHECK(condition, what)                                                           \
    do {                                                                                      \
        if (!(condition)) ::moverdeck::fuzz::fail(__FILE__, __LINE__, #condition, (what));    \
    } while (false)

namespace moverdeck::fuzz {

[[noreturn]] inline void fail(const char* file, int line, const char* condition,
                              std::string_view what) {
    std::fprintf(stderr, "%s:%d: property broken: %s\n  (%.*s)\n", file, line, condition,
                 static_cast<int>(what.size()), what.data());
    std::abort();
}

}  // namespace moverdeck::fuzz
