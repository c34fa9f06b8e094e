/*
 * Simulates a trading day from one seeded generator. The constructor turns listings into quotes
 * with their own volatility, volume and activity, then trades the morning minute by minute; after
 * that step() advances the clock and trades a selection of names, while after_hours() moves a
 * separate list on top of the session prices. Both draw from the same generator, so the results
 * depend on the order of the calls as well as on the seed. trade() updates a quote and to_row()
 * derives the published figures from it, so percentages and market cap are computed at the time of
 * reading and not stored.
 */
#include "market.hpp"

#include <algorithm>
#include <cmath>

#include "listings.hpp"

namespace moverdeck::sim {
namespace {

constexpr double kSessionSeconds = 6.5 * 3600;
constexpr double kStampBase = 1000.0;

// Nearest multiple: 1234 with unit 100 gives 1200, and anything under 50 gives 0, hence the
// minimum where trade() uses it.
double round_to(double x, double unit) { return std::round(x / unit) * unit; }

// Rounds to a whole number of ticks, exactly as the decimal reads (12.35, not 12.3500001).
double round_price(double price) {
    // Below 1.0 prices have four decimals, otherwise two: 0.12346 becomes 0.1235 and 12.3456
    // becomes 12.35. The floor of 0.0001 keeps a falling price above zero, where it could no
    // longer move and would break divisions. Dividing by 100 gives the double closest to the
    // decimal; multiplying by 0.01 may not.
    if (price < 1.0) return std::max(std::round(price * 10000.0) / 10000.0, 0.0001);
    return std::round(price * 100.0) / 100.0;
}

double round2(double x) { return std::round(x * 100.0) / 100.0; }

// Each lo/hi pair bounds a random draw. The price, market cap and turnover ranges are drawn on a
// log scale, so their lower ends must be above zero.
struct Tier {
    double share;              // of all listings
    double price_lo, price_hi;
    double mcap_lo, mcap_hi;
    double sigma_lo, sigma_hi; // daily volatility
    double turnover_lo, turnover_hi;  // shares traded per day over shares outstanding
    double trade_lo, trade_hi;        // shares per trade
    double activity;                  // how often it trades compared with others
};

// Penny stocks, small, mid, large and mega caps.
constexpr Tier kTiers[] = {
    {0.12, 0.05, 1.0, 5e6, 2e8, 0.06, 0.18, 0.01, 0.12, 800, 3000, 1.0},
    {0.33, 1.0, 10.0, 5e7, 2e9, 0.035, 0.10, 0.005, 0.05, 150, 600, 1.1},
    {0.35, 10.0, 80.0, 5e8, 2e10, 0.018, 0.045, 0.003, 0.02, 80, 250, 1.0},
    {0.19, 80.0, 600.0, 1e10, 2e11, 0.010, 0.028, 0.002, 0.012, 60, 150, 2.0},
    {0.01, 100.0, 900.0, 3e11, 3e12, 0.012, 0.030, 0.002, 0.010, 60, 150, 4.0},  // mega caps
};

// New highs in the first minutes only set the opening range; breaks count after it.
constexpr double kOpeningRangeSeconds = 5 * 60;

}  // namespace

Market::Market(const MarketOptions& options) : rng_(options.seed) {
    std::vector<std::string> reserved;
    // Reserving the ticker keeps the generated listings from taking it, so the entry added below
    // stays unique.
    if (!options.stamp.empty()) reserved.push_back(options.stamp);
    auto listings = make_listings(options.symbols, rng_, reserved);
    if (!options.stamp.empty())
        listings.push_back({options.stamp, "Stamp Probe Inc", 0});

    quotes_.reserve(listings.size());
    std::vector<double> activity;
    activity.reserve(listings.size());
    for (auto& listing : listings) {
        Quote q;
        q.sym = listing.ticker;
        // A few quotes go without a name, sector, float or market cap, so rows with absent values
        // occur as well.
        if (!rng_.chance(0.02)) q.name = std::move(listing.name);
        if (!rng_.chance(0.04)) q.sector = std::string(SECTORS[listing.sector]);
        q.explicit_nulls = rng_.chance(0.5);

        // Takes shares off x until it fits: 0.5 less 0.12 and 0.33 leaves 0.05, which is below
        // 0.35, so the third tier is chosen. The index stops at the last tier even if rounding
        // leaves a remainder.
        double x = rng_.uniform();
        std::size_t t = 0;
        while (t + 1 < std::size(kTiers) && x >= kTiers[t].share) x -= kTiers[t++].share;
        const Tier& tier = kTiers[t];
        const double price = rng_.log_uniform(tier.price_lo, tier.price_hi);
        const double mcap = rng_.log_uniform(tier.mcap_lo, tier.mcap_hi);
        // Shares follow from cap and price: 2e9 at 20.0 makes 1e8. The count then stays fixed, so
        // the published cap moves with the price.
        q.shares_out = std::max(1e6, std::round(mcap / price));
        if (!rng_.chance(0.05))
            q.float_shares = static_cast<std::int64_t>(q.shares_out * rng_.uniform(0.45, 0.97));
        q.has_mcap = !rng_.chance(0.03);
        q.adv = q.shares_out * rng_.log_uniform(tier.turnover_lo, tier.turnover_hi);
        q.sigma = rng_.uniform(tier.sigma_lo, tier.sigma_hi);
        q.trade_size = rng_.uniform(tier.trade_lo, tier.trade_hi);
        q.rvol_target = std::exp(0.45 * rng_.normal());
        q.drift = 0.3 * q.sigma * rng_.normal();
        double gap = 0.3 * q.sigma * rng_.normal();
        double weight = tier.activity;

        // A few low-priced names are in play today: news, huge volume, big gaps and trends.
        if (rng_.chance(0.015) && price < 20) {
            q.rvol_target = rng_.log_uniform(5, 40);
            q.sigma = rng_.uniform(0.2, 0.6);
            // One sign for both, so the opening gap and the day's trend point the same way.
            const double dir = rng_.chance(0.65) ? 1.0 : -1.0;
            q.drift = dir * rng_.uniform(0.2, 1.0);
            gap = dir * rng_.uniform(0.08, 0.6);
            weight *= 10;
        }
        // Names with more volume also trade more often, but less than in proportion: a target of
        // 10 multiplies the weight by about 5.
        weight *= std::pow(q.rvol_target, 0.7);

        q.prev_close = round_price(price);
        // Needs the real previous close, so it has to come before the line that may set that to 0.
        q.open = round_price(q.prev_close * (1 + gap));
        if (rng_.chance(0.01)) q.prev_close = 0;  // listed today: nothing to compare with
        q.last = q.hod = q.open;
        activity.push_back(weight);
        // The size before push_back is the index this quote is about to get.
        index_.emplace(q.sym, quotes_.size());
        quotes_.push_back(std::move(q));
    }

    if (!options.stamp.empty()) {
        stamp_ = index_.at(options.stamp);
        Quote& s = quotes_[*stamp_];
        // Also overrides a previous close of 0 from the random draw above, so the stamp row has a
        // change.
        s.prev_close = s.open = s.last = s.hod = kStampBase;
        s.name = "Stamp Probe Inc";
        s.sector = "Technology";
        s.sigma = 0;
        s.drift = 0;
        activity[*stamp_] = 0;  // it trades on every step anyway
    }

    cumulative_activity_.resize(activity.size());
    double sum = 0;
    // Running sums: weights 1, 2, 1 become 1, 3, 4, and each quote owns the stretch up to its sum.
    for (std::size_t i = 0; i < activity.size(); ++i) cumulative_activity_[i] = sum += activity[i];
    // 0 can mean "not picked yet" because step() raises steps_ to at least 1 before comparing.
    picked_in_step_.assign(quotes_.size(), 0);

    // The morning so far, minute by minute, so the first snapshot already has volume, highs
    // and breaks.
    const double start = std::max(0.0, options.start_seconds);
    for (double t = 60; t <= start; t += 60) {
        // Set before trading, because trade() reads the clock for the opening range and for
        // last_trade.
        clock_ = t;
        for (std::size_t i = 0; i < quotes_.size(); ++i)
            if (!stamp_ || i != *stamp_) trade(quotes_[i], 60);
    }
    clock_ = start;
    // The start may lie past the last whole minute; without this the first step would count that
    // remainder as trading time.
    for (auto& q : quotes_) q.last_trade = clock_;

    // After-hours candidates: mostly names that had a reason to move.
    std::vector<std::size_t> order(quotes_.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    const std::size_t candidates = std::min<std::size_t>(60, quotes_.size());
    for (std::size_t k = 0; k < candidates; ++k) {
        // A partial shuffle: j comes from the part not yet used, so no quote is chosen twice.
        const std::size_t j = k + rng_.below(order.size() - k);
        std::swap(order[k], order[j]);
        if (stamp_ && order[k] == *stamp_) continue;
        AfterHours ah;
        ah.quote = order[k];
        // The log of a price ratio: 0.04 means about 4.1% up, which tilts the list towards
        // gainers.
        ah.log_move = 0.04 + 0.08 * rng_.normal();
        ah.drift = 0.0005 * rng_.normal();
        ah.vol = static_cast<std::int64_t>(round_to(quotes_[ah.quote].adv * rng_.uniform(0.002, 0.05), 100));
        ah.dvol = static_cast<double>(ah.vol) * quotes_[ah.quote].last;
        after_hours_.push_back(ah);
    }
}

// Trades one quote for `dt` seconds, which must not be negative. The caller sets clock_ first.
void Market::trade(Quote& q, double dt) {
    const double day = dt / kSessionSeconds;
    // Drift grows with time and the random part with its square root, so many short steps spread
    // the price as widely as one long step. At a sigma of 0.04, one minute gives about 0.2%.
    const double move = q.drift * day + q.sigma * std::sqrt(day) * rng_.normal();
    // The clamp limits one trade to a factor between about 0.61 and 1.65.
    q.last = round_price(q.last * std::exp(std::clamp(move, -0.5, 0.5)));
    if (q.last > q.hod) {
        q.hod = q.last;
        if (clock_ > kOpeningRangeSeconds) ++q.hodc;
    }
    // Volume comes in bursts around a steady pace.
    const double expected = q.adv * q.rvol_target * day;
    // Subtracting 0.18, half of 0.6 squared, keeps the average of the random factor at 1, so
    // bursts do not inflate the day's volume.
    const double shares = std::max(100.0, round_to(expected * std::exp(0.6 * rng_.normal() - 0.18), 100));
    const auto dv = static_cast<std::int64_t>(shares);
    q.vol += dv;
    q.dvol += shares * q.last;
    q.tc += std::max<std::int64_t>(1, std::llround(shares / q.trade_size * rng_.uniform(0.7, 1.3)));
    const double per_minute = shares * 60.0 / std::max(dt, 1e-3);
    const double keep = std::exp(-dt / 60.0);
    // An average that fades over a minute: after 60 seconds the old value counts for about 37%. At
    // `dt` 0 keep is 1 and nothing changes.
    q.vpm = keep * q.vpm + (1 - keep) * per_minute;
    q.last_trade = clock_;
}

ScannerRow Market::to_row(const Quote& q) const {
    ScannerRow r;
    r.sym = q.sym;
    r.name = q.name;
    r.last = q.last;
    r.vol = q.vol;
    r.hod = q.hod;
    r.hodc = q.hodc;
    r.dvol = std::round(q.dvol);
    r.sector = q.sector;
    r.tc = q.tc;
    r.vpm = std::llround(q.vpm);
    r.float_shares = q.float_shares;
    if (q.has_mcap) r.mcap = std::round(q.shares_out * q.last);
    // Without a previous close there is no base for these figures, and the row keeps its defaults.
    if (q.prev_close > 0) {
        r.chg = round2((q.last / q.prev_close - 1) * 100);
        r.gap = round2((q.open / q.prev_close - 1) * 100);
        // The share of a usual day that should have traded by now. With adv 1,000,000 at 3600
        // seconds it is about 153,846, so a volume of 307,692 gives 2.0. The lower limit of one
        // minute avoids a division by zero at the open.
        const double usual = q.adv * std::min(std::max(clock_, 60.0), kSessionSeconds) / kSessionSeconds;
        r.rvol = round2(static_cast<double>(q.vol) / usual);
    }
    r.explicit_nulls = q.explicit_nulls;
    return r;
}

std::vector<ScannerRow> Market::rows() const {
    std::vector<ScannerRow> out;
    out.reserve(quotes_.size());
    for (const auto& q : quotes_) out.push_back(to_row(q));
    return out;
}

std::optional<ScannerRow> Market::row(std::string_view sym) const {
    auto it = index_.find(std::string(sym));
    if (it == index_.end()) return std::nullopt;
    return to_row(quotes_[it->second]);
}

// Finds the first running sum above x: with sums 1, 3, 4 and x = 2.5 that is index 1. The min
// covers x reaching the total. Needs at least one quote, which step() ensures by coming here only
// when `count` is below the tradable number.
std::size_t Market::pick_active() {
    const double x = rng_.uniform() * cumulative_activity_.back();
    auto it = std::upper_bound(cumulative_activity_.begin(), cumulative_activity_.end(), x);
    return std::min<std::size_t>(it - cumulative_activity_.begin(), quotes_.size() - 1);
}

std::vector<ScannerRow> Market::step(double dt, std::size_t count) {
    clock_ += dt;
    ++steps_;
    std::vector<ScannerRow> out;
    out.reserve(count + 1);

    if (stamp_) {
        Quote& s = quotes_[*stamp_];
        // 1000.01, 1000.02, ...: each value new, each one readable on the screen (2 decimals).
        s.last = s.hod = std::round((kStampBase + 0.01 * static_cast<double>(steps_)) * 100.0) / 100.0;
        // The price above is computed from the step number and not by adding 0.01 each time, so
        // rounding errors do not pile up; step 5 reads 1000.05. Each step is a new high, so the
        // counter rises too.
        ++s.hodc;
        s.vol += 100;
        s.dvol += 100 * s.last;
        ++s.tc;
        s.vpm = 100 * 60 / std::max(dt, 1e-3);
        stamp_price_ = s.last;
        out.push_back(to_row(s));
    }

    const std::size_t tradable = quotes_.size() - (stamp_ ? 1 : 0);
    if (count >= tradable) {
        for (std::size_t i = 0; i < quotes_.size(); ++i) {
            if (stamp_ && i == *stamp_) continue;
            // The time since this quote's own last trade, which can be longer than `dt` if earlier
            // steps passed it over.
            trade(quotes_[i], clock_ - quotes_[i].last_trade);
            out.push_back(to_row(quotes_[i]));
        }
        return out;
    }
    // Busy names are drawn more often; a name drawn twice in one step trades once.
    for (std::size_t draws = 0, picked = 0; picked < count && draws < 4 * count + 16; ++draws) {
        const std::size_t i = pick_active();
        // Skipped draws still count towards the limit of 4 * count + 16, which ends the loop when
        // a few names hold most of the weight. The result can then have fewer than `count` rows.
        if (picked_in_step_[i] == steps_ || (stamp_ && i == *stamp_)) continue;
        picked_in_step_[i] = steps_;
        ++picked;
        // A quiet name catches up on all the time it missed in one larger trade.
        trade(quotes_[i], std::max(clock_ - quotes_[i].last_trade, 0.05));
        out.push_back(to_row(quotes_[i]));
    }
    return out;
}

// Leaves clock_ and the quotes alone; only the after-hours entries carry their state from call to
// call.
std::vector<AfterHoursRow> Market::after_hours(double dt) {
    std::vector<AfterHoursRow> rows;
    rows.reserve(after_hours_.size());
    const double minutes = dt / 60.0;
    for (auto& ah : after_hours_) {
        const Quote& q = quotes_[ah.quote];
        ah.log_move += ah.drift * minutes + 0.01 * std::sqrt(minutes) * rng_.normal();
        const double shares = round_to(q.adv * 0.0002 * minutes * rng_.uniform(0.2, 2.0), 100);
        AfterHoursRow r;
        r.sym = q.sym;
        r.name = q.name;
        r.prev = q.last;
        // Applied to the session price, not to the previous after-hours price, because log_move
        // already holds the whole move: 0.05 on 20.00 gives 21.03.
        r.last = round_price(q.last * std::exp(ah.log_move));
        r.chg = round2((r.last / r.prev - 1) * 100);
        ah.vol += static_cast<std::int64_t>(shares);
        ah.dvol += shares * r.last;
        r.vol = ah.vol;
        r.dvol = std::round(ah.dvol);
        rows.push_back(std::move(r));
    }
    // Rows with equal change keep their order, so ties do not swap places at random between calls.
    std::stable_sort(rows.begin(), rows.end(), [](const AfterHoursRow& a, const AfterHoursRow& b) {
        return a.chg > b.chg;
    });
    const auto gainers = static_cast<std::size_t>(
        std::count_if(rows.begin(), rows.end(), [](const AfterHoursRow& r) { return r.chg > 0; }));
    // 12 gainers still give 20 rows, filled up with flat or falling names, and 55 are cut to 50.
    // The min keeps resize from adding blank rows to a short list.
    rows.resize(std::min(rows.size(), std::clamp<std::size_t>(gainers, 20, 50)));
    return rows;
}

}  // namespace moverdeck::sim
