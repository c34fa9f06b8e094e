// The real client in a pseudo-terminal against the real service: what a trader sees over ws,
// wss and QUIC, keys on live data, and what faults of the service look like on the screen.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <map>
#include <regex>

#include "market.hpp"
#include "moverdeck/test/pty_harness.hpp"
#include "sim_process.hpp"

namespace moverdeck::sim {
namespace {

using moverdeck::test::ExitStatus;
using moverdeck::test::PtyHarness;
using moverdeck::test::ScreenModel;
using test::SimProcess;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Three places have to agree on this count: the service's arguments, the status text in
// kConnected, and the Market that the search test builds for itself.
constexpr std::size_t kSymbols = 400;
constexpr std::uint64_t kSeed = 5;

// Port 0 lets the system pick a free port for each transport, so tests can run side by side; the
// tests then ask SimProcess for the resulting URLs.
std::vector<std::string> sim_args(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"--symbols", std::to_string(kSymbols), "--seed", std::to_string(kSeed),
                                  "--updates-per-sec", "400", "--ws-port", "0", "--wss-port", "0", "--quic-port", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// `transport`: "ws", "wss" or "quic"; the client trusts the service's CA for the last two.
std::unique_ptr<PtyHarness> open_client(const SimProcess& sim, const std::string& transport,
                                        std::vector<std::string> extra = {}) {
    std::vector<std::string> argv{MOVERDECK_BINARY};
    if (transport == "quic") argv.insert(argv.end(), {"--protocol", "quic", "--quic-url", sim.quic_url()});
    else argv.insert(argv.end(), {"--url", transport == "wss" ? sim.wss_url() : sim.ws_url()});
    argv.insert(argv.end(), extra.begin(), extra.end());
    return std::make_unique<PtyHarness>(
        argv, moverdeck::test::PtyOptions{.rows = 40, .cols = 140, .env = {{"SSL_CERT_FILE", sim.ca_file()}}});
}

// The position indicator at the end of the footer: "shown/total".
std::optional<std::pair<int, int>> footer_position(const ScreenModel& s) {
    static const std::regex position(R"(q:quit\s+(\d+)/(\d+))");
    std::smatch m;
    // Rows count from 0, so with 40 of them the footer is row 38, just above the last line.
    const std::string row = s.row_text(s.rows() - 2);
    // No match means the footer is not drawn yet or has another form; the empty result compares
    // unequal to every pair, so wait_until keeps polling.
    if (!std::regex_search(row, m, position)) return std::nullopt;
    return std::pair{std::stoi(m[1]), std::stoi(m[2])};
}

// Table rows on screen: from below the header line to above the footer.
std::vector<std::string> table_rows(const ScreenModel& s) {
    std::vector<std::string> rows;
    const auto header = s.find(" Sym ");
    // Without a header the list is empty, and a caller's at(0) then throws, which gtest reports as
    // a failure, instead of reading past the end.
    if (!header) return rows;
    // A lone │ is three bytes in UTF-8, so the size check skips rows with no more than that.
    for (int r = header->first + 1; r < s.rows() - 2; ++r)
        if (s.row_text(r).size() > 3) rows.push_back(s.row_text(r));
    return rows;
}

// The count in the text makes one wait cover two things: the connection is up and the whole
// snapshot has been applied.
const std::string kConnected = "● Connected  │  " + std::to_string(kSymbols) + " symbols";

class ClientOverTransport : public testing::TestWithParam<std::string> {};

TEST_P(ClientOverTransport, SummaryTableTabsAndSearchOnLiveData) {
    SimProcess sim(MOVERDECK_SIM_BINARY, sim_args());
    auto pty = open_client(sim, GetParam());
    auto& s = pty->screen();
    ASSERT_TRUE(pty->wait_for_text(kConnected, 10s)) << s.dump();
    ASSERT_TRUE(pty->wait_until([&] { return footer_position(s) == std::pair{1, 50}; })) << s.dump();
    EXPECT_FALSE(s.contains("no data")) << "sectors and leaders are filled\n" << s.dump();
    EXPECT_TRUE(s.contains("  ·  Top: ")) << "some symbols broke their high\n" << s.dump();
    EXPECT_EQ(table_rows(s).size(), 28u) << s.dump();

    // Live data: the volume leader's row changes on screen within a couple of seconds.
    const std::string first = table_rows(s).at(0);
    EXPECT_TRUE(pty->wait_until([&] { return table_rows(s).at(0) != first; }, 5s)) << s.dump();

    pty->send("2");  // gainers: every change shown is positive
    // Matches the border, the symbol, one more column, then a signed percentage with one decimal
    // such as +12.3%; a minus sign fails it.
    const std::regex gainer(R"(^│ \S+\s+\S+\s+\+\d+\.\d%)");
    EXPECT_TRUE(pty->wait_until([&] {
        const auto rows = table_rows(s);
        return rows.size() == 28 && std::all_of(rows.begin(), rows.end(), [&](const std::string& row) {
                   return std::regex_search(row, gainer);
               });
    })) << s.dump();

    pty->send("9");  // after hours: the top gainers, 20 to 50 of them
    // The column header has to show up before the footer is read, or the position could still be
    // the one of the tab before, with its own total.
    ASSERT_TRUE(pty->wait_for_text(" Prev ")) << s.dump();
    ASSERT_TRUE(pty->wait_until([&] { return footer_position(s).has_value(); })) << s.dump();
    const auto ah = footer_position(s)->second;
    EXPECT_GE(ah, 20) << s.dump();
    EXPECT_LE(ah, 50) << s.dump();

    // Search by company name on the "8:All" tab: a name the market has only once.
    Market market({kSymbols, kSeed, "", 3600});
    // The Market above has the service's symbol count and seed, so it holds the same listings;
    // only names and tickers are taken from it, since prices on the service have moved on.
    std::map<std::string, int> names;
    const auto rows = market.rows();
    for (const auto& r : rows)
        if (r.name) ++names[*r.name];
    // The query has to lead to one row, so the name must occur once, and it may be at most 36
    // bytes long.
    const auto unique = std::find_if(rows.begin(), rows.end(), [&](const ScannerRow& r) {
        // ASCII, so lower-casing it byte by byte is the query a person would type.
        return r.name && names[*r.name] == 1 && r.name->size() <= 36 &&
               std::all_of(r.name->begin(), r.name->end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    });
    ASSERT_NE(unique, rows.end());
    std::string query = *unique->name;
    for (auto& c : query) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    pty->send("8");
    pty->send("/");
    pty->send(query);
    pty->send("\r");
    ASSERT_TRUE(pty->wait_for_text("Filter: " + query)) << s.dump();
    // 1/1 proves that the filter left a single row, so row 0 below can only be the match.
    ASSERT_TRUE(pty->wait_until([&] { return footer_position(s) == std::pair{1, 1}; })) << s.dump();
    // The blank after the ticker matters: without it, a row for ABC would pass when AB is
    // expected.
    EXPECT_TRUE(table_rows(s).at(0).starts_with("│ " + unique->sym + " ")) << unique->sym << "\n" << s.dump();

    pty->send("q");
    EXPECT_EQ(pty->wait_exit(), ExitStatus::exit_code(0));
}

INSTANTIATE_TEST_SUITE_P(Sim, ClientOverTransport, testing::Values("ws", "wss", "quic"),
                         [](const auto& info) { return info.param; });

class DroppedConnection : public testing::TestWithParam<std::string> {};

TEST_P(DroppedConnection, ShowsDisconnectedKeepsRowsAndRecoversInFiveSeconds) {
    SimProcess sim(MOVERDECK_SIM_BINARY, sim_args({"--drop-after", "2"}));
    auto pty = open_client(sim, GetParam());
    auto& s = pty->screen();
    ASSERT_TRUE(pty->wait_for_text(kConnected, 10s)) << s.dump();
    ASSERT_TRUE(pty->wait_for_text("● Disconnected", 5s)) << s.dump();
    // Taken when the text is seen, slightly after the connection was really lost, so the measured
    // gap can come out a little short of five seconds; the lower bound of 4.5 s allows for that.
    const auto lost = Clock::now();
    EXPECT_TRUE(s.contains("Disconnected  │  " + std::to_string(kSymbols) + " symbols")) << "rows kept\n" << s.dump();
    EXPECT_EQ(footer_position(s), (std::pair{1, 50})) << s.dump();
    // The limit lies above the 7.5 s bound, so a recovery somewhat too late fails on the measured
    // gap and not on a bare timeout.
    ASSERT_TRUE(pty->wait_for_text("● Connected", 9s)) << s.dump();
    const auto gap = Clock::now() - lost;
    EXPECT_GE(gap, 4500ms);
    EXPECT_LE(gap, 7500ms);
    pty->send("q");
    EXPECT_EQ(pty->wait_exit(), ExitStatus::exit_code(0));
}

INSTANTIATE_TEST_SUITE_P(Sim, DroppedConnection, testing::Values("ws", "wss", "quic"),
                         [](const auto& info) { return info.param; });

TEST(ClientAgainstFaults, GarbageIsIgnoredAndTheFeedGoesOn) {
    SimProcess sim(MOVERDECK_SIM_BINARY, sim_args({"--garbage-every", "2"}));
    auto pty = open_client(sim, "ws");
    auto& s = pty->screen();
    ASSERT_TRUE(pty->wait_for_text(kConnected, 10s)) << s.dump();
    const std::string first = table_rows(s).at(0);
    const auto until = Clock::now() + 2500ms;
    bool changed = false;
    // Polls by hand, because the status must hold at each 50 ms look, while the row need change
    // only once.
    while (Clock::now() < until) {
        pty->pump(50ms);
        ASSERT_TRUE(s.contains(kConnected)) << s.dump();
        changed = changed || table_rows(s).at(0) != first;
    }
    EXPECT_TRUE(changed) << "updates between the garbage still arrive";
}

TEST(ClientAgainstFaults, ApiKeyDecidesAndStallLeavesTheTableEmpty) {
    // The key holds an ampersand, a space and a non-ASCII letter, so it must survive the trip to
    // the service unaltered; the wrong key is its beginning, so a mere prefix match would be
    // caught too.
    SimProcess keyed(MOVERDECK_SIM_BINARY, sim_args({"--api-key", "k&y é"}));
    auto good = open_client(keyed, "ws", {"--api-key", "k&y é"});
    auto bad = open_client(keyed, "ws", {"--api-key", "k&y"});
    ASSERT_TRUE(good->wait_for_text(kConnected, 10s)) << good->screen().dump();
    bad->wait_quiet(100ms, 2s);
    bad->pump(1000ms);
    EXPECT_TRUE(bad->screen().contains("● Disconnected  │  0 symbols")) << bad->screen().dump();

    SimProcess stalled(MOVERDECK_SIM_BINARY, sim_args({"--stall-after-handshake"}));
    auto pty = open_client(stalled, "ws");
    ASSERT_TRUE(pty->wait_for_text("● Connected  │  0 symbols", 10s)) << pty->screen().dump();
    pty->pump(1000ms);
    EXPECT_TRUE(pty->screen().contains("● Connected  │  0 symbols")) << pty->screen().dump();
    EXPECT_EQ(footer_position(pty->screen()), (std::pair{0, 0}));
}

TEST(SimProcessLife, SignalsStopItAndRemoveTheThrowAwayCa) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SimProcess sim(MOVERDECK_SIM_BINARY, sim_args());
        ASSERT_TRUE(std::filesystem::exists(sim.ca_file()));
        // An empty result means the process had to be killed; otherwise it holds a raw wait
        // status, to be taken apart with the W macros.
        const auto status = sim.stop(sig);
        ASSERT_TRUE(status) << "signal " << sig << ": had to be killed";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "signal " << sig;
        // The directory around the file has to go as well, not just the file.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(sim.ca_file()).parent_path())) << "signal " << sig;
    }
}

}  // namespace
}  // namespace moverdeck::sim
