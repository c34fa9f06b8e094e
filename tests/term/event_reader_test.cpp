// The event reader on a pseudo-terminal, where its clock matters: the answer the terminal owes
// after a question, replies that take too long to end, and what is left when the session ends.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include <gtest/gtest.h>

#include "moverdeck/term/color_query.hpp"
#include "moverdeck/term/event_reader.hpp"
#include "raw_pty_events.hpp"

namespace moverdeck::term {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The terminal's side is the test's: it writes what the terminal sends on the master side.
class EventReaderPty : public RawPtyEvents {
protected:
    void terminal_sends(std::string_view bytes) {
        ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // Asks nothing, but from now on an answer is owed, as after the colour questions; the
    // wait for it returns at once.
    void owe_an_answer() {
        auto replies = events_->collect_replies(Clock::now(), is_device_attributes);
        ASSERT_TRUE(replies) << replies.error().message;
        ASSERT_TRUE(events_->answer_owed());
    }

    // The characters of the keys read within `d`; any other event is a failure.
    std::string keys_within(std::chrono::milliseconds d) {
        std::string keys;
        const auto end = Clock::now() + d;
        while (Clock::now() < end) {
            auto ready = events_->poll(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()));
            if (!ready) {
                ADD_FAILURE() << ready.error().message;
                break;
            }
            if (!*ready) continue;
            auto event = events_->read();
            if (!event) {
                ADD_FAILURE() << event.error().message;
                break;
            }
            const auto* key = std::get_if<KeyEvent>(&*event);
            if (!key) {
                ADD_FAILURE() << describe(*event);
                continue;
            }
            keys += key->code.named == NamedKey::Esc ? std::string("<esc>") : std::string(1, static_cast<char>(key->code.ch));
        }
        return keys;
    }

    bool input_left() const {
        pollfd pfd{slave_, POLLIN, 0};
        return ::poll(&pfd, 1, 50) > 0;
    }

};

// A reply that does not end within its bound (Esc typed before "]" while an answer is owed,
// or a reply whose end was lost) is given up, counted from its start, not from its last byte:
// the keys typed after it count again, however steadily they came meanwhile.
TEST_F(EventReaderPty, AReplyThatDoesNotEndIsGivenUpAtItsBound) {
    static_assert(EventReader::kReplyBound == 1000ms, "the letters below straddle the bound");
    owe_an_answer();
    terminal_sends("\x1b]1");
    std::string keys;
    for (const char* letter : {"a", "b", "c", "d"}) {
        keys += keys_within(400ms);
        terminal_sends(letter);
    }
    keys += keys_within(200ms);
    EXPECT_EQ(keys, "cd") << "a and b came before the bound, c and d after it";
}

// Once the answer came, nothing is owed: Esc typed just before "P" is two keys again. Before
// it, the same bytes may begin the answer and wait.
TEST_F(EventReaderPty, EscThenPIsAReplyStartOnlyWhileAnAnswerIsOwed) {
    owe_an_answer();
    terminal_sends("\x1bP");
    EXPECT_EQ(keys_within(150ms), "") << "may be the answer's start";
    terminal_sends("\x1b[?64;1;2c");
    EXPECT_EQ(keys_within(150ms), "");
    EXPECT_FALSE(events_->answer_owed()) << "the attributes reply answered";
    terminal_sends("\x1bP");
    EXPECT_EQ(keys_within(150ms), "<esc>P");
    terminal_sends("xq");
    EXPECT_EQ(keys_within(150ms), "xq");
}

// An answer never given is owed only until its bound: then a lone Esc held as its possible
// start is the Esc key.
TEST_F(EventReaderPty, AnAnswerIsOwedOnlyUntilItsBound) {
    owe_an_answer();
    terminal_sends("\x1b");
    const auto keys = keys_within(EventReader::kAnswerBound + 300ms);
    EXPECT_EQ(keys, "<esc>");
    EXPECT_FALSE(events_->answer_owed());
}

// The main loop sleeps on the keys and on a wake that the feed rings: the wake ends the wait
// without an event and is read empty, a key still comes as an event, and without a timeout
// the wait lasts until one of them.
TEST_F(EventReaderPty, AWakeEndsTheWaitWithoutAnEventAndIsReadEmpty) {
    int wake[2];
    ASSERT_EQ(::pipe2(wake, O_NONBLOCK | O_CLOEXEC), 0);
    const auto ring = [&] { ASSERT_EQ(::write(wake[1], "xx", 2), 2); };

    std::thread feed([&] {
        std::this_thread::sleep_for(100ms);
        ring();
    });
    auto start = Clock::now();
    auto ready = events_->poll_or_wake(std::nullopt, wake[0]);
    feed.join();
    ASSERT_TRUE(ready) << ready.error().message;
    EXPECT_FALSE(*ready);
    EXPECT_GE(Clock::now() - start, 80ms) << "woke before the ring";
    char left;
    EXPECT_EQ(::read(wake[0], &left, 1), -1) << "the ring was not read away";

    // Nothing rings: the timeout ends the wait.
    ready = events_->poll_or_wake(30ms, wake[0]);
    ASSERT_TRUE(ready);
    EXPECT_FALSE(*ready);

    // A key and a ring together: the key is the event, and the ring does not outlive the wait.
    terminal_sends("j");
    pollfd arrived{slave_, POLLIN, 0};
    ASSERT_EQ(::poll(&arrived, 1, 1000), 1) << "the key did not reach the program's side";
    ring();
    ready = events_->poll_or_wake(std::nullopt, wake[0]);
    ASSERT_TRUE(ready);
    ASSERT_TRUE(*ready);
    auto event = events_->read();
    ASSERT_TRUE(event);
    const auto* key = std::get_if<KeyEvent>(&*event);
    ASSERT_NE(key, nullptr) << describe(*event);
    EXPECT_EQ(key->code.ch, U'j');

    // The reader forgets the wake after the call: a plain poll does not look at it.
    ring();
    ready = events_->poll(30ms);
    ASSERT_TRUE(ready);
    EXPECT_FALSE(*ready);
    ::close(wake[0]);
    ::close(wake[1]);
}

// At the end of a session: an answer still owed is waited for, and only that long; input
// the reader has not taken by then is thrown away.
TEST_F(EventReaderPty, SettlingWaitsForTheAnswerOwedThenDiscardsWhatIsLeft) {
    owe_an_answer();
    std::thread terminal([this] {
        std::this_thread::sleep_for(200ms);
        terminal_sends("\x1b]11;rgb:ffff/ffff/ffff\x1b\\\x1b[?64;1;2c");
    });
    const auto start = Clock::now();
    ASSERT_TRUE(events_->settle_replies());
    const auto waited = Clock::now() - start;
    terminal.join();
    EXPECT_FALSE(events_->answer_owed());
    EXPECT_GE(waited, 150ms) << "returned before the answer came";
    EXPECT_LT(waited, EventReader::kAnswerBound) << "the answer ends the wait";
    EXPECT_FALSE(input_left());

    // The answer comes just as its bound runs out, after the reader last looked: it is
    // still thrown away.
    owe_an_answer();
    terminal_sends("\x1b]11;rgb:ffff/ffff/ffff\x1b\\\x1b[?64;1;2c");
    std::this_thread::sleep_for(EventReader::kAnswerBound + 100ms);
    ASSERT_TRUE(events_->settle_replies());
    EXPECT_FALSE(input_left()) << "the late answer was left for the next program";

    // Nothing owed: keys typed ahead stay for the next program.
    terminal_sends("ls");
    ASSERT_TRUE(events_->settle_replies());
    EXPECT_TRUE(input_left());
}

}  // namespace
}  // namespace moverdeck::term
