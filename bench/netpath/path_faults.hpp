#pragma once
// What a bad network does to the bytes between the client and the service, for the relays of
// this folder: a user-space stand-in for a lossy Wi-Fi or mobile link on loopback, where the
// kernel's own traffic shaping is not available.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <random>
#include <vector>

namespace moverdeck::netpath {

using Nanos = std::int64_t;  // steady clock, nanoseconds since its epoch
Nanos steady_now();

struct PathFaults {
    double loss = 0;           // UDP: chance that a datagram is dropped, each direction
    double duplicate = 0;      // UDP: chance that a datagram is sent twice
    Nanos delay = 0;           // every datagram or piece of bytes is held this long...
    Nanos jitter = 0;          // ...plus a uniform 0..jitter (datagrams overtake each other)
    double outage_every_s = 0; // 0: none; else an outage starts this often (the first after one period)
    double outage_s = 0;       // how long each lasts: UDP drops everything, TCP holds the bytes
    double rebind_every_s = 0; // UDP: the service sees the client's port change this often (0: never)
    std::size_t piece_min = 0; // TCP: bytes are cut into pieces of piece_min..piece_max (0: as read)
    std::size_t piece_max = 0;
    std::uint64_t seed = 1;

    bool any() const {
        return loss > 0 || duplicate > 0 || delay > 0 || jitter > 0 || (outage_every_s > 0 && outage_s > 0) ||
               rebind_every_s > 0 || piece_max > 0;
    }
};

struct OutageWindow {
    Nanos start = 0;
    std::optional<Nanos> end;  // unset while it lasts
};

struct RelayCounts {
    std::uint64_t passed = 0;      // datagrams or pieces delivered
    std::uint64_t lost = 0;        // dropped by `loss`
    std::uint64_t duplicated = 0;
    std::uint64_t outage_dropped = 0;  // UDP datagrams dropped in an outage
    std::uint64_t bytes = 0;       // delivered
    std::uint64_t rebinds = 0;
    std::uint64_t connections = 0; // TCP connections accepted
};

// The outages and rebindings of a relay, as they happen: the relay's thread writes, the
// watcher reads.
class PathLog {
public:
    void outage_started(Nanos t);
    void outage_ended(Nanos t);
    void rebound(Nanos t);
    std::vector<OutageWindow> outages() const;
    std::vector<Nanos> rebinds() const;

private:
    mutable std::mutex mutex_;
    std::vector<OutageWindow> outages_;
    std::vector<Nanos> rebinds_;
};

// When outages and rebindings fall, from the relay's start.
class FaultClock {
public:
    FaultClock(const PathFaults& faults, Nanos start);
    bool in_outage(Nanos now) const;
    // The outage state at `now`, with transitions written to `log`; true while in an outage.
    bool step_outage(Nanos now, PathLog& log);
    // True once per rebinding period.
    bool rebind_due(Nanos now);
    // The next moment at which the state above changes (for poll time-outs).
    Nanos next_change(Nanos now) const;

private:
    Nanos start_;
    Nanos outage_every_;
    Nanos outage_len_;
    Nanos rebind_every_;
    Nanos next_rebind_;
    bool in_outage_ = false;
};

// The faults' dice, seeded so that a run can be repeated.
class Dice {
public:
    explicit Dice(std::uint64_t seed) : rng_(seed) {}
    bool chance(double p) { return p > 0 && unit_(rng_) < p; }
    Nanos upto(Nanos n) { return n > 0 ? std::uniform_int_distribution<Nanos>(0, n)(rng_) : 0; }
    std::size_t between(std::size_t lo, std::size_t hi) {
        return std::uniform_int_distribution<std::size_t>(lo, hi)(rng_);
    }

private:
    std::mt19937_64 rng_;
    std::uniform_real_distribution<double> unit_{0.0, 1.0};
};

}  // namespace moverdeck::netpath
