/*
 * Works out from the time since the start whether a periodic outage is on and when a rebinding
 * falls due, and records both for other threads to read. Outages are computed afresh from the time
 * given, while rebindings advance a stored deadline. The log hands out copies made under its lock,
 * so a reader never holds a reference into a growing vector.
 */
#include "path_faults.hpp"

#include <algorithm>
#include <limits>

namespace moverdeck::netpath {

namespace {
Nanos seconds(double s) { return static_cast<Nanos>(s * 1e9); }
constexpr Nanos kNever = std::numeric_limits<Nanos>::max();
}  // namespace

Nanos steady_now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void PathLog::outage_started(Nanos t) {
    std::lock_guard lock(mutex_);
    outages_.push_back({t, std::nullopt});
}

void PathLog::outage_ended(Nanos t) {
    std::lock_guard lock(mutex_);
    // An end with no open outage is ignored.
    if (!outages_.empty() && !outages_.back().end) outages_.back().end = t;
}

void PathLog::rebound(Nanos t) {
    std::lock_guard lock(mutex_);
    rebinds_.push_back(t);
}

std::vector<OutageWindow> PathLog::outages() const {
    std::lock_guard lock(mutex_);
    return outages_;
}

std::vector<Nanos> PathLog::rebinds() const {
    std::lock_guard lock(mutex_);
    return rebinds_;
}

FaultClock::FaultClock(const PathFaults& f, Nanos start)
    : start_(start),
      outage_every_(f.outage_s > 0 ? seconds(f.outage_every_s) : 0),
      outage_len_(seconds(f.outage_s)),
      rebind_every_(seconds(f.rebind_every_s)),
      next_rebind_(rebind_every_ > 0 ? start + rebind_every_ : kNever) {}

bool FaultClock::in_outage(Nanos now) const {
    if (outage_every_ <= 0 || now < start_ + outage_every_) return false;
    // With 2 s every 10 s, 21 s gives phase 1 s: inside.
    return (now - start_) % outage_every_ < outage_len_;
}

bool FaultClock::step_outage(Nanos now, PathLog& log) {
    const bool in = in_outage(now);
    if (in && !in_outage_) log.outage_started(now);
    if (!in && in_outage_) log.outage_ended(now);
    in_outage_ = in;
    return in;
}

bool FaultClock::rebind_due(Nanos now) {
    if (now < next_rebind_) return false;
    next_rebind_ += rebind_every_;
    return true;
}

Nanos FaultClock::next_change(Nanos now) const {
    Nanos next = next_rebind_;
    if (outage_every_ > 0) {
        const Nanos first = start_ + outage_every_;
        if (now < first) {
            next = std::min(next, first);
        } else {
            const Nanos phase = (now - start_) % outage_every_;
            // Same figures: 11 s leads to 12 s, 13 s to 20 s.
            next = std::min(next, phase < outage_len_ ? now + (outage_len_ - phase) : now + (outage_every_ - phase));
        }
    }
    return next;
}

}  // namespace moverdeck::netpath
