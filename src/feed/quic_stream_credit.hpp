#pragma once
// When the stream credit of finished server streams goes back to the server.
#include <cstdint>
#include <utility>

#include <ngtcp2/ngtcp2.h>

namespace moverdeck::feed {

// Every server stream earns exactly one credit once the feed is done with it, and so does each
// stream number the feed gave up on as a gap: at most 100 streams can then wait unread. The
// credit leaves in groups: a packet that carries it must be acknowledged, and one such packet
// per frame doubled the datagrams each way. A group leaves once kGroup credits are owed, or
// once the oldest of them has been owed for kHold; the server still has a free stream unless
// over 100 - kGroup wait unread.
class StreamCreditGroup {
public:
    static constexpr std::uint64_t kGroup = 10;
    static constexpr ngtcp2_duration kHold = 500 * NGTCP2_MILLISECONDS;

    void owe(std::uint64_t count, ngtcp2_tstamp now) {
        if (count == 0) return;
        if (owed_ == 0) since_ = now;
        owed_ += count;
    }
    // When what is owed must leave; UINT64_MAX while nothing is.
    ngtcp2_tstamp due() const {
        if (owed_ == 0) return UINT64_MAX;
        return owed_ >= kGroup ? since_ : since_ + kHold;
    }
    // The credit that must leave by `now`, no longer owed once taken.
    std::uint64_t take(ngtcp2_tstamp now) {
        if (now < due()) return 0;
        return std::exchange(owed_, 0);
    }

private:
    std::uint64_t owed_ = 0;
    ngtcp2_tstamp since_ = 0;
};

}  // namespace moverdeck::feed
