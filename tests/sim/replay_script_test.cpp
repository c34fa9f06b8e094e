/*
 * Feeds replay text to parse_replay and checks how each line is sorted: into a pause, or into a
 * message kept as written. A line counts as a pause only when it is an object whose sole member is
 * delay_ms with a whole number of 0 or more; the other lines pass through, valid JSON or not.
 * load_replay is checked only for a missing file.
 */
#include <gtest/gtest.h>

#include "replay_script.hpp"

namespace moverdeck::sim {
namespace {

using std::chrono::milliseconds;

struct Case {
    const char* name;
    const char* line;
    std::optional<milliseconds> pause;  // none: the line is a message, sent verbatim
};

TEST(ReplayScript, DelayLinesAndMessages) {
    const Case cases[] = {
        {"delay", R"({"delay_ms": 500})", milliseconds(500)},
        {"tight delay", R"({"delay_ms":0})", milliseconds(0)},
        {"spaced delay", "  { \"delay_ms\" : 25 }  ", milliseconds(25)},
        {"message", R"({"type":"ping"})", std::nullopt},
        {"negative delay is a message", R"({"delay_ms": -5})", std::nullopt},
        {"fractional delay is a message", R"({"delay_ms": 1.5})", std::nullopt},
        {"delay with more members is a message", R"({"delay_ms": 5, "type":"ping"})", std::nullopt},
        {"garbage is a message", "not json", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto script = parse_replay(c.line);
        ASSERT_EQ(script.size(), 1u) << c.name;
        EXPECT_EQ(script[0].pause, c.pause) << c.name;
        if (!c.pause) {
            EXPECT_EQ(script[0].message, c.line) << c.name;
        }
    }
}

TEST(ReplayScript, LinesInOrderBlankLinesSkippedLineEndsDropped) {
    // Five lines, of which the empty one and the one of blanks are skipped, leave three; the last
    // needs no line end.
    const auto script = parse_replay("{\"type\":\"ping\"}\r\n\n   \n{\"delay_ms\": 7}\n[\"ping\"]");
    ASSERT_EQ(script.size(), 3u);
    EXPECT_EQ(script[0].message, R"({"type":"ping"})");
    EXPECT_EQ(script[1].pause, milliseconds(7));
    EXPECT_EQ(script[2].message, R"(["ping"])");
    EXPECT_FALSE(load_replay("/nonexistent/replay.jsonl")) << "a missing file is an error";
}

}  // namespace
}  // namespace moverdeck::sim
