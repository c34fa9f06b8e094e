// A feed message as the service sends it, read, applied and shown in every tab.
// Input: one byte of view settings (row limit, search), then the message text.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "fuzz_check.hpp"
#include "moverdeck/state/app.hpp"
#include "moverdeck/state/messages.hpp"
#include "moverdeck/state/tab_views.hpp"
#include "oversized_numbers.hpp"
#include "prepared_message.hpp"

namespace {

using namespace moverdeck::state;

SymbolRow row(std::string sym, double last, std::optional<double> chg, std::int64_t vol,
              std::optional<double> gap, std::uint32_t hodc, std::int64_t tc, std::int64_t vpm,
              std::optional<std::string> name) {
    SymbolRow r;
    r.sym = std::move(sym);
    r.name = std::move(name);
    r.last = last;
    r.chg = chg;
    r.vol = vol;
    r.gap = gap;
    r.hod = last;
    r.hodc = hodc;
    r.dvol = last * static_cast<double>(vol);
    r.tc = tc;
    r.vpm = vpm;
    return r;
}

// A screen's worth of rows already shown, with ties on every key, so that an update lands
// among them and every tab holds more rows than the limit.
App base_state(std::size_t max_rows) {
    App app(max_rows);
    const SymbolRow rows[] = {
        row("AAA", 10, 5.5, 1000, 2.0, 3, 40, 7, "Alpha Corp"),
        row("AB", 2, -3.0, 1000, -4.0, 0, 40, 9, std::nullopt),
        row("B", 7.5, 5.5, 50, std::nullopt, 1, 3, 7, "Straße Holdings"),
        row("BA", 1, std::nullopt, 900000, 4.0, 0, 12, 0, "béta"),
        row("C", 0, 9.0, 7, 1.0, 9, 99, 99, "Zero Price"),  // never listed: last is 0
        row("CCC", 3.25, -3.0, 123456789, -2.0, 3, 40, 7, std::nullopt),
        row("D", 99, 0.0, 1, 0.0, 2, 0, 1, "Delta"),
        row("E", 4, -0.5, 1000, 4.0, 0, 41, 7, "Echo"),
    };
    for (const SymbolRow& r : rows) app.symbols.emplace(r.sym, r);
    AhRow ah;
    ah.sym = "AH";
    ah.name = "After";
    ah.last = 1;
    app.ah_rows.push_back(ah);
    return app;
}

bool same_state(const App& a, const App& b) { return a.symbols == b.symbols && a.ah_rows == b.ah_rows; }

// The sort key of a tab, as the tab table defines it.
using Key = std::variant<double, std::int64_t, std::uint32_t, std::string_view>;

Key key_of(const TabSpec& tab, const SymbolRow& r) {
    auto maybe_abs = [&](double v) { return tab.absolute ? std::fabs(v) : v; };
    switch (tab.sort_key) {
    case SortKey::vol: return r.vol;
    case SortKey::chg: return maybe_abs(r.chg.value_or(0.0));
    case SortKey::gap: return maybe_abs(r.gap.value_or(0.0));
    case SortKey::tc: return r.tc;
    case SortKey::hodc: return r.hodc;
    case SortKey::vpm: return r.vpm;
    case SortKey::sym: return std::string_view(r.sym);
    }
    return std::int64_t{0};
}

// Every scanner tab shows exactly the rows it lists, in its order, cut to the limit; the
// after-hours tab shows the matching rows in the order received.
void check_views(App& app, const std::string& query) {
    app.search_query = query;
    const std::string upper = to_upper(query);
    for (std::size_t t = 0; t < TABS.size(); ++t) {
        const TabSpec& tab = TABS[t];
        app.active_tab = t;
        std::vector<Key> expected;
        for (const auto& [sym, r] : app.symbols) {
            if (tab.filter(r) && r.last > 0 && matches_search(r, upper)) expected.push_back(key_of(tab, r));
        }
        std::sort(expected.begin(), expected.end());
        if (!tab.ascending) std::reverse(expected.begin(), expected.end());
        const std::size_t shown = std::min(expected.size(), app.max_rows);
        expected.resize(shown);

        const std::vector<SymbolRow> rows = get_rows(app);
        FUZZ_CHECK(rows.size() == shown, tab.label);
        FUZZ_CHECK(total_rows(app) == shown, tab.label);
        std::vector<Key> got;
        for (const SymbolRow& r : rows) {
            FUZZ_CHECK(tab.filter(r) && r.last > 0 && matches_search(r, upper), tab.label);
            auto stored = app.symbols.find(r.sym);
            FUZZ_CHECK(stored != app.symbols.end() && stored->second == r, tab.label);
            got.push_back(key_of(tab, r));
        }
        FUZZ_CHECK(got == expected, tab.label);
    }
    app.active_tab = AH_TAB;
    std::vector<AhRow> expected_ah;
    for (const AhRow& r : app.ah_rows) {
        if (matches_search(r, upper)) expected_ah.push_back(r);
    }
    FUZZ_CHECK(get_ah_rows(app) == expected_ah, "after-hours rows");
    FUZZ_CHECK(total_rows(app) == expected_ah.size(), "after-hours count");
    app.search_query.clear();
    app.active_tab = 0;
}

void check_rows_sound(const App& app) {
    for (const auto& [sym, r] : app.symbols) {
        FUZZ_CHECK(sym == r.sym, sym);
        FUZZ_CHECK(std::isfinite(r.last) && std::isfinite(r.hod) && std::isfinite(r.dvol), sym);
        for (const auto& v : {r.chg, r.rvol, r.gap, r.mcap}) FUZZ_CHECK(!v || std::isfinite(*v), sym);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t settings = data[0];
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t max_rows = 1 + (settings & 3);  // below the rows listed: partial order
    static const char* const kQueries[] = {"", "a", "SS", "É", "Corp", "B", "\xff", "e"};
    const std::string query = kQueries[(settings >> 2) & 7];

    // The oversized-number rewriting needs no second pass, and the reader takes a rewritten
    // text exactly as it takes the original.
    std::string rewritten, again;
    const bool was_rewritten = rewrite_oversized_numbers(text, rewritten);
    if (was_rewritten) FUZZ_CHECK(!rewrite_oversized_numbers(rewritten, again), rewritten);

    WsMessage message;
    const bool accepted = parse_ws_message(text, message);
    // A prepared update is applied before the thread reads another text: its texts are still
    // in the reader's buffers.
    PreparedMessage prepared;
    FUZZ_CHECK(prepare_ws_message(text, prepared) == accepted, "the two readers agree");
    App via_prepared = base_state(max_rows);
    if (accepted) apply_prepared(via_prepared, prepared);
    if (was_rewritten) {
        WsMessage other;
        FUZZ_CHECK(parse_ws_message(rewritten, other) == accepted, rewritten);
        if (accepted) {
            FUZZ_CHECK(other.kind == message.kind && other.symbols == message.symbols &&
                           other.ah_rows == message.ah_rows,
                       rewritten);
        }
    }

    App once = base_state(max_rows);
    if (!accepted) {
        // A refused text changes nothing, whichever way it is applied.
        auto shared = make_shared_app(max_rows);
        *shared->lock() = base_state(max_rows);
        apply_ws_message(*shared, text);
        FUZZ_CHECK(same_state(*shared->lock(), once), "a refused message changed the state");
        check_views(once, query);
        return 0;
    }

    // Applied once, and again from the same (reused) message objects: the same state.
    apply_message(once, std::move(message));
    check_rows_sound(once);
    App twice = once;
    FUZZ_CHECK(parse_ws_message(text, message), "accepted once, refused when read again");
    apply_message(twice, std::move(message));
    FUZZ_CHECK(same_state(once, twice), "a message applied twice");

    FUZZ_CHECK(same_state(once, via_prepared), "the prepared path differs");
    prepared.recycle(via_prepared.symbols.size());
    FUZZ_CHECK(prepare_ws_message(text, prepared), "accepted once, refused when prepared again");
    apply_prepared(via_prepared, prepared);
    FUZZ_CHECK(same_state(once, via_prepared), "a prepared message applied twice");

    auto shared = make_shared_app(max_rows);
    *shared->lock() = base_state(max_rows);
    apply_ws_message(*shared, text);
    apply_ws_message(*shared, text);
    FUZZ_CHECK(same_state(*shared->lock(), once), "apply_ws_message differs");

    check_views(once, query);
    return 0;
}
