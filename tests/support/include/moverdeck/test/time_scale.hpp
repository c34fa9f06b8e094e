#pragma once
#include <chrono>

namespace moverdeck::test {

// How many times longer the same work takes in this build. A ThreadSanitizer build runs code
// 5 to 15 times slower; deadlines that only say how long a test waits before it gives up are
// multiplied by this, so that such a build fails on behaviour, not on speed.
#if defined(__SANITIZE_THREAD__)
inline constexpr int kTimeScale = 10;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr int kTimeScale = 10;
#else
inline constexpr int kTimeScale = 1;
#endif
#else
inline constexpr int kTimeScale = 1;
#endif

template <class Rep, class Period>
constexpr std::chrono::duration<Rep, Period> scaled(std::chrono::duration<Rep, Period> d) {
    return d * kTimeScale;
}

}  // namespace moverdeck::test
