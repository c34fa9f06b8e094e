#pragma once
// The simulated trading day: every listed symbol's price on a random walk, with the volume,
// trades and highs that follow from it, and a list of after-hours movers.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "random.hpp"
#include "rows.hpp"

namespace moverdeck::sim {

struct MarketOptions {
    std::size_t symbols = 3000;
    std::uint64_t seed = 1;
    // Ticker whose price carries a recognisable counter (1000.01, 1000.02, ...) and changes on
    // every step; empty for none. Added to the market when no listing has that ticker.
    std::string stamp;
    double start_seconds = 3600;  // the simulated clock starts this long after the open
};

class Market {
public:
    explicit Market(const MarketOptions& options);

    std::size_t size() const { return quotes_.size(); }
    double clock() const { return clock_; }  // seconds since the open

    std::vector<ScannerRow> rows() const;
    std::optional<ScannerRow> row(std::string_view sym) const;

    // Moves the clock on by `dt` seconds and trades `count` symbols, picked by how active they
    // are (each at most once; all of them when count >= size()). The stamp symbol, if any,
    // trades on every step on top of `count`. Returns the changed rows, the stamp first.
    std::vector<ScannerRow> step(double dt, std::size_t count);

    // The top after-hours gainers (20 to 50 rows, largest change first), their prices moved on
    // by `dt` seconds.
    std::vector<AfterHoursRow> after_hours(double dt);

    // The stamp symbol's price after the last step; none before the first or without a stamp.
    std::optional<double> stamp_price() const { return stamp_price_; }

private:
    struct Quote {
        std::string sym;
        std::optional<std::string> name;
        std::optional<std::string> sector;
        double prev_close = 0;   // 0: listed today, so no change, gap or relative volume
        double open = 0;
        double last = 0;
        double hod = 0;
        std::uint32_t hodc = 0;
        std::int64_t vol = 0;
        double dvol = 0;
        std::int64_t tc = 0;
        double vpm = 0;          // smoothed shares per minute
        double shares_out = 0;
        std::optional<std::int64_t> float_shares;
        bool has_mcap = true;
        double adv = 0;          // usual shares per day
        double rvol_target = 1;  // how much busier than usual today is
        double sigma = 0.02;     // daily volatility, as a fraction of the price
        double drift = 0;        // expected move per day, as a fraction
        double trade_size = 100; // average shares per trade
        double last_trade = 0;   // clock of the last trade
        bool explicit_nulls = false;
    };
    struct AfterHours {
        std::size_t quote;       // index into quotes_
        double log_move = 0;     // log of after-hours price over the session price
        double drift = 0;        // per minute
        std::int64_t vol = 0;
        double dvol = 0;
    };

    void trade(Quote& q, double dt);
    ScannerRow to_row(const Quote& q) const;
    std::size_t pick_active();

    Random rng_;
    std::vector<Quote> quotes_;
    std::unordered_map<std::string, std::size_t> index_;
    std::vector<double> cumulative_activity_;  // for picking symbols by activity
    std::vector<std::uint64_t> picked_in_step_;  // step number each quote was last picked in
    std::vector<AfterHours> after_hours_;
    double clock_ = 0;
    std::uint64_t steps_ = 0;
    std::optional<std::size_t> stamp_;
    std::optional<double> stamp_price_;
};

}  // namespace moverdeck::sim
