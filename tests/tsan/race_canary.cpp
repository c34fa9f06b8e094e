// A data race on purpose: the suite's ThreadSanitizer set-up must report it and end the run
// with a failure, or a suite without reports proves nothing.
#include <cstdio>
#include <thread>

int g_shared_value = 0;  // external and printed, so the optimiser keeps both stores

int main() {
    std::thread other([] { g_shared_value = 1; });
    g_shared_value = 2;
    other.join();
    std::printf("%d\n", g_shared_value);
    return 0;
}
