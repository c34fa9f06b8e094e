// The summary and tab views kept as rows change, against the same views computed from every
// row, over sessions the input spells: each byte picks the next choice of a random session.
#include <cstddef>
#include <cstdint>

#include "fuzz_check.hpp"
#include "views_script.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::size_t at = 0;
    auto pick = [&](unsigned n) -> unsigned {
        if (n <= 1) return 0;
        unsigned v = 0;
        // Two bytes where one cannot reach every choice.
        for (unsigned reach = 1; reach < n; reach *= 256) v = v * 256 + (at < size ? data[at++] : 0);
        return v % n;
    };
    if (size == 0) return 0;
    moverdeck::state::SharedApp shared(moverdeck::check::kMaxRowsChoices[pick(7)]);
    std::string log;
    while (at < size) {
        log = moverdeck::check::random_step(shared, pick);
        const std::string diff = moverdeck::check::compare_views(*shared.lock());
        FUZZ_CHECK(diff.empty(), diff + "\n  after: " + log);
    }
    return 0;
}
