// The program's side of a pseudo-terminal in raw mode with an event reader on it; a test
// plays the terminal on the master side.
#pragma once

#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <optional>

#include <gtest/gtest.h>

#include "moverdeck/term/event_reader.hpp"

namespace moverdeck::term {

class RawPtyEvents : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
        termios raw{};
        ASSERT_EQ(::tcgetattr(slave_, &raw), 0);
        ::cfmakeraw(&raw);
        ASSERT_EQ(::tcsetattr(slave_, TCSANOW, &raw), 0);
        auto events = EventReader::open(slave_, slave_);
        ASSERT_TRUE(events) << events.error().message;
        events_.emplace(std::move(*events));
    }
    // Derived fixtures end their own threads first, then call this.
    void TearDown() override {
        events_.reset();
        if (slave_ >= 0) ::close(slave_);
        if (master_ >= 0) ::close(master_);
    }

    int master_ = -1, slave_ = -1;
    std::optional<EventReader> events_;
};

}  // namespace moverdeck::term
