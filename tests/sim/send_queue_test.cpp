/*
 * Walks one SendQueue through its limits on messages and bytes; a refused push leaves the queue as
 * it was.
 */
#include <gtest/gtest.h>

#include "send_queue.hpp"

namespace moverdeck::sim {
namespace {

Message text(std::size_t size) { return std::make_shared<const std::string>(size, 'x'); }

TEST(SendQueue, RefusesPastEitherLimitAndRecoversWhenDrained) {
    SendQueue q({.max_messages = 3, .max_bytes = 100});
    EXPECT_TRUE(q.push(text(10)));
    EXPECT_TRUE(q.push(text(10)));
    EXPECT_TRUE(q.push(text(10)));
    EXPECT_FALSE(q.push(text(1))) << "fourth message";
    EXPECT_EQ(q.size(), 3u);
    q.pop();
    // 20 bytes are left after the pop: 81 more make 101 and are refused, 80 make exactly 100 and
    // fit.
    EXPECT_FALSE(q.push(text(81))) << "bytes over the limit";
    EXPECT_TRUE(q.push(text(80)));
    EXPECT_EQ(q.bytes(), 100u);
    while (!q.empty()) q.pop();
    EXPECT_EQ(q.bytes(), 0u);
    EXPECT_TRUE(q.push(text(5000))) << "one message larger than the limit still passes alone";
    EXPECT_FALSE(q.push(text(1)));
}

}  // namespace
}  // namespace moverdeck::sim
