#include <cctype>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "moverdeck/term/input_decoder.hpp"

namespace moverdeck::term {
namespace {

KeyEvent ch(char32_t c, std::uint8_t m = kModNone) { return {KeyCode::character(c), m, KeyKind::Press}; }
KeyEvent named(NamedKey k, std::uint8_t m = kModNone) { return {KeyCode::key(k), m, KeyKind::Press}; }
KeyEvent fn(int n, std::uint8_t m = kModNone) { return {KeyCode::function(n), m, KeyKind::Press}; }
MouseEvent mouse(MouseKind k, MouseButton b, std::uint16_t col, std::uint16_t row, std::uint8_t m = kModNone) {
    return {k, b, col, row, m};
}

std::string describe_all(const std::vector<Event>& events) {
    std::string s;
    for (const auto& e : events) s += describe(e) + " ";
    return s;
}

// Everything the bytes decode to when the read ends there (pending bytes resolved).
std::vector<Event> decode(const std::string& bytes) {
    InputDecoder d;
    auto events = d.feed(bytes);
    for (auto& e : d.flush()) events.push_back(std::move(e));
    return events;
}

struct Case {
    const char* name;
    std::string bytes;
    std::vector<Event> events;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    {"ascii", "qj", {ch('q'), ch('j')}},
    {"shifted letter arrives as capital", "J", {ch('J')}},
    {"utf-8", "é中📈", {ch(U'é'), ch(U'中'), ch(U'📈')}},
    {"ctrl letters", "\x03\x01\x1a\x11", {ch('c', kCtrl), ch('a', kCtrl), ch('z', kCtrl), ch('q', kCtrl)}},
    {"ctrl-j is a letter", "\x0a", {ch('j', kCtrl)}},
    {"tab enter backspace", "\x09\x0d\x7f\x08",
     {named(NamedKey::Tab), named(NamedKey::Enter), named(NamedKey::Backspace), named(NamedKey::Backspace)}},
    {"lone esc", "\x1b", {named(NamedKey::Esc)}},
    {"esc esc", "\x1b\x1b", {named(NamedKey::Esc), named(NamedKey::Esc)}},
    {"esc then arrow", "\x1b\x1b[B", {named(NamedKey::Esc), named(NamedKey::Down)}},
    // Esc and the key after it in one read: two keys (Alt+key sends the same bytes).
    {"esc then letter", "\x1bx", {named(NamedKey::Esc), ch('x')}},
    {"esc then slash", "\x1b/", {named(NamedKey::Esc), ch('/')}},
    {"esc then utf-8", "\x1b\xc3\xa9", {named(NamedKey::Esc), ch(U'é')}},
    {"esc then ctrl", "\x1b\x03", {named(NamedKey::Esc), ch('c', kCtrl)}},
    {"esc then enter then digit", "\x1b\x0d" "5", {named(NamedKey::Esc), named(NamedKey::Enter), ch('5')}},
    {"esc then [ resolved at the end", "\x1b[", {named(NamedKey::Esc), ch('[')}},
    {"esc then O resolved at the end", "\x1bO", {named(NamedKey::Esc), ch('O')}},
    {"esc then O and a letter no key sends", "\x1bOk", {named(NamedKey::Esc), ch('O'), ch('k')}},
    {"alt only from a csi modifier", "\x1b[1;3D\x1b[97;3u", {named(NamedKey::Left, kAlt), ch('a', kAlt)}},
    {"csi arrows", "\x1b[A\x1b[B\x1b[C\x1b[D",
     {named(NamedKey::Up), named(NamedKey::Down), named(NamedKey::Right), named(NamedKey::Left)}},
    {"ss3 arrows", "\x1bOA\x1bOB\x1bOC\x1bOD",
     {named(NamedKey::Up), named(NamedKey::Down), named(NamedKey::Right), named(NamedKey::Left)}},
    {"home end xterm", "\x1b[H\x1b[F\x1bOH\x1bOF",
     {named(NamedKey::Home), named(NamedKey::End), named(NamedKey::Home), named(NamedKey::End)}},
    {"tilde keys", "\x1b[1~\x1b[2~\x1b[3~\x1b[4~\x1b[5~\x1b[6~\x1b[7~\x1b[8~",
     {named(NamedKey::Home), named(NamedKey::Insert), named(NamedKey::Delete), named(NamedKey::End),
      named(NamedKey::PageUp), named(NamedKey::PageDown), named(NamedKey::Home), named(NamedKey::End)}},
    {"f1-f4 ss3", "\x1bOP\x1bOQ\x1bOR\x1bOS", {fn(1), fn(2), fn(3), fn(4)}},
    {"f5-f12", "\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~\x1b[23~\x1b[24~",
     {fn(5), fn(6), fn(7), fn(8), fn(9), fn(10), fn(11), fn(12)}},
    {"modified keys", "\x1b[1;5A\x1b[1;2B\x1b[1;3H\x1b[5;5~\x1b[1;7P\x1b[15;2~",
     {named(NamedKey::Up, kCtrl), named(NamedKey::Down, kShift), named(NamedKey::Home, kAlt),
      named(NamedKey::PageUp, kCtrl), fn(1, kCtrl | kAlt), fn(5, kShift)}},
    {"back tab", "\x1b[Z", {named(NamedKey::BackTab, kShift)}},
    {"keyboard enhancement kinds", "\x1b[97u\x1b[97;5u\x1b[97;1:2u\x1b[97;1:3u\x1b[27u",
     {ch('a'), ch('a', kCtrl), KeyEvent{KeyCode::character('a'), kModNone, KeyKind::Repeat},
      KeyEvent{KeyCode::character('a'), kModNone, KeyKind::Release}, named(NamedKey::Esc)}},
    {"sgr mouse", "\x1b[<0;10;5M\x1b[<0;10;5m\x1b[<2;1;1M\x1b[<32;3;4M\x1b[<35;7;8M\x1b[<64;2;2M\x1b[<65;2;2M\x1b[<16;5;6M",
     {mouse(MouseKind::Down, MouseButton::Left, 9, 4), mouse(MouseKind::Up, MouseButton::Left, 9, 4),
      mouse(MouseKind::Down, MouseButton::Right, 0, 0), mouse(MouseKind::Drag, MouseButton::Left, 2, 3),
      mouse(MouseKind::Moved, MouseButton::None, 6, 7), mouse(MouseKind::ScrollUp, MouseButton::None, 1, 1),
      mouse(MouseKind::ScrollDown, MouseButton::None, 1, 1),
      mouse(MouseKind::Down, MouseButton::Left, 4, 5, kCtrl)}},
    {"sgr mouse beyond 223 columns", "\x1b[<0;300;2M", {mouse(MouseKind::Down, MouseButton::Left, 299, 1)}},
    {"urxvt mouse", "\x1b[32;10;5M\x1b[35;10;5M\x1b[96;1;1M",
     {mouse(MouseKind::Down, MouseButton::Left, 9, 4), mouse(MouseKind::Up, MouseButton::None, 9, 4),
      mouse(MouseKind::ScrollUp, MouseButton::None, 0, 0)}},
    {"x10 mouse", "\x1b[M \x2a\x25\x1b[M#\x2a\x25", {mouse(MouseKind::Down, MouseButton::Left, 9, 4),
                                                    mouse(MouseKind::Up, MouseButton::None, 9, 4)}},
    {"focus", "\x1b[I\x1b[O", {FocusGained{}, FocusLost{}}},
    {"bracketed paste", "\x1b[200~hi \x1b[A there\x1b[201~q", {PasteEvent{"hi \x1b[A there"}, ch('q')}},
    {"unknown csi dropped, next key kept", "\x1b[99;99zq\x1b[?1;2cj", {ch('q'), ch('j')}},
    {"csi broken by a control byte", "\x1b[1;\x03", {ch('c', kCtrl)}},
    {"invalid utf-8 dropped", "a\xff\xc0\xaf" "b\xed\xa0\x80" "c\xe4" "d", {ch('a'), ch('b'), ch('c'), ch('d')}},
    {"c1 dropped", "\xc2\x9bq", {ch('q')}},
    {"cut utf-8 at the end dropped", "a\xe4\xb8", {ch('a')}},
    {"unfinished paste delivered", "\x1b[200~abc", {PasteEvent{"abc"}}},
};

class DecoderCases : public ::testing::TestWithParam<Case> {};

TEST_P(DecoderCases, WholeRead) {
    const auto& c = GetParam();
    EXPECT_EQ(decode(c.bytes), c.events) << c.name << ": got " << describe_all(decode(c.bytes));
}

// A terminal's bytes may arrive in any number of reads: splitting at every position must
// give the same events, with nothing resolved before the last byte is in.
TEST_P(DecoderCases, SplitAtEveryByte) {
    const auto& c = GetParam();
    for (std::size_t cut = 1; cut < c.bytes.size(); ++cut) {
        InputDecoder d;
        auto events = d.feed(c.bytes.substr(0, cut));
        for (auto& e : d.feed(c.bytes.substr(cut))) events.push_back(std::move(e));
        for (auto& e : d.flush()) events.push_back(std::move(e));
        EXPECT_EQ(events, c.events) << c.name << " split at " << cut << ": got " << describe_all(events);
    }
}

TEST_P(DecoderCases, OneByteAtATime) {
    const auto& c = GetParam();
    InputDecoder d;
    std::vector<Event> events;
    for (char b : c.bytes)
        for (auto& e : d.feed(std::string(1, b))) events.push_back(std::move(e));
    for (auto& e : d.flush()) events.push_back(std::move(e));
    EXPECT_EQ(events, c.events) << c.name << ": got " << describe_all(events);
}

INSTANTIATE_TEST_SUITE_P(Input, DecoderCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             std::string n;
                             for (const char* p = info.param.name; *p; ++p)
                                 n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return n;
                         });

// Answers to the colour and attribute queries, alone and among typed keys: none of their
// bytes may become a key, however the reads cut them.
struct ReplyCase {
    const char* name;
    std::string bytes;
    std::vector<Event> events;
    std::vector<TerminalReply> replies;
};

void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

TerminalReply osc(std::string body) { return {TerminalReply::Kind::Osc, std::move(body)}; }
TerminalReply csi(std::string body) { return {TerminalReply::Kind::Csi, std::move(body)}; }

const ReplyCase kReplyCases[] = {
    {"background ended by st", "\x1b]11;rgb:ffff/ffff/ffff\x1b\\", {}, {osc("11;rgb:ffff/ffff/ffff")}},
    {"background ended by bel", "\x1b]11;rgb:fd/f6/e3\x07", {}, {osc("11;rgb:fd/f6/e3")}},
    {"one hex digit per channel", "\x1b]11;rgb:f/f/f\x1b\\", {}, {osc("11;rgb:f/f/f")}},
    {"three hex digits per channel", "\x1b]10;rgb:657/7b8/83a\x07", {}, {osc("10;rgb:657/7b8/83a")}},
    {"palette entry", "\x1b]4;2;rgb:0000/cdcd/0000\x1b\\", {}, {osc("4;2;rgb:0000/cdcd/0000")}},
    {"device attributes", "\x1b[?64;1;2;6;22c", {}, {csi("?64;1;2;6;22c")}},
    {"secondary attributes", "\x1b[>0;276;0c", {}, {csi(">0;276;0c")}},
    {"settings report", "\x1bP1$r0m\x1b\\", {}, {{TerminalReply::Kind::Dcs, "1$r0m"}}},
    {"graphics acknowledgement", "\x1b_Gi=1;OK\x1b\\", {}, {{TerminalReply::Kind::Apc, "Gi=1;OK"}}},
    {"whole start-up answer", "\x1b]11;rgb:ffff/ffff/ffff\x1b\\\x1b]4;1;rgb:cd/00/00\x07\x1b[?1;2c", {},
     {osc("11;rgb:ffff/ffff/ffff"), osc("4;1;rgb:cd/00/00"), csi("?1;2c")}},
    {"in the middle of typing", "ab\x1b]11;rgb:0/0/0\x1b\\" "cd\x1b[?1;2c" "e",
     {ch('a'), ch('b'), ch('c'), ch('d'), ch('e')}, {osc("11;rgb:0/0/0"), csi("?1;2c")}},
    {"keys right after", "\x1b]11;rgb:1/1/1\x07" "1\x1b[A\x1b", {ch('1'), named(NamedKey::Up), named(NamedKey::Esc)},
     {osc("11;rgb:1/1/1")}},
    // Esc typed before "]" looks like the start of an OSC; with nothing owed and no terminator
    // after it, every key counts, whatever ends the burst.
    {"typed esc-bracket then a control key", "\x1b]1\x0dq",
     {named(NamedKey::Esc), ch(']'), ch('1'), named(NamedKey::Enter), ch('q')}, {}},
    {"typed esc-bracket then an arrow", "\x1b]x\x1b[Bq",
     {named(NamedKey::Esc), ch(']'), ch('x'), named(NamedKey::Down), ch('q')}, {}},
    {"typed esc-p then digits", "\x1bP93", {named(NamedKey::Esc), ch('P'), ch('9'), ch('3')}, {}},
    {"typed esc-underscore then esc", "\x1b_a\x1bq", {named(NamedKey::Esc), ch('_'), ch('a'), named(NamedKey::Esc), ch('q')}, {}},
    {"overlong reply read to its end, not kept", "\x1b]52;c;" + std::string(2000, 'A') + "\x07q", {ch('q')}, {}},
};

class ReplyCases : public ::testing::TestWithParam<ReplyCase> {};

struct Decoded {
    std::vector<Event> events;
    std::vector<TerminalReply> replies;
};

// `pause_at`: cuts after which the reader's ESC time-out runs out (a reply a round trip away).
Decoded decode_in_reads(const std::string& bytes, const std::vector<std::size_t>& cuts, bool pause) {
    InputDecoder d;
    Decoded out;
    std::size_t from = 0;
    const auto take = [&](std::vector<Event> events) {
        for (auto& e : events) out.events.push_back(std::move(e));
    };
    for (const std::size_t cut : cuts) {
        take(d.feed(bytes.substr(from, cut - from)));
        if (pause) take(d.flush());
        from = cut;
    }
    take(d.feed(bytes.substr(from)));
    take(d.flush());
    out.replies = d.take_replies();
    return out;
}

std::string describe_replies(const std::vector<TerminalReply>& replies) {
    std::string s;
    for (const auto& r : replies) s += "[" + std::to_string(static_cast<int>(r.kind)) + " " + r.body + "] ";
    return s;
}

TEST_P(ReplyCases, WholeRead) {
    const auto& c = GetParam();
    const auto got = decode_in_reads(c.bytes, {}, false);
    EXPECT_EQ(got.events, c.events) << describe_all(got.events);
    EXPECT_EQ(got.replies, c.replies) << describe_replies(got.replies);
}

TEST_P(ReplyCases, SplitAtEveryByte) {
    const auto& c = GetParam();
    for (std::size_t cut = 1; cut < c.bytes.size(); ++cut) {
        const auto got = decode_in_reads(c.bytes, {cut}, false);
        EXPECT_EQ(got.events, c.events) << "split at " << cut << ": " << describe_all(got.events);
        EXPECT_EQ(got.replies, c.replies) << "split at " << cut << ": " << describe_replies(got.replies);
    }
}

TEST_P(ReplyCases, OneByteAtATime) {
    const auto& c = GetParam();
    std::vector<std::size_t> cuts;
    for (std::size_t cut = 1; cut < c.bytes.size(); ++cut) cuts.push_back(cut);
    const auto got = decode_in_reads(c.bytes, cuts, false);
    EXPECT_EQ(got.events, c.events) << describe_all(got.events);
    EXPECT_EQ(got.replies, c.replies) << describe_replies(got.replies);
}

INSTANTIATE_TEST_SUITE_P(Replies, ReplyCases, ::testing::ValuesIn(kReplyCases),
                         [](const ::testing::TestParamInfo<ReplyCase>& info) {
                             std::string n;
                             for (const char* p = info.param.name; *p; ++p)
                                 n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return n;
                         });

// How the reads come: where they are cut, whether the Esc wait runs out at each cut (a pause),
// and whether the terminal owes an answer to a question meanwhile.
struct Reads {
    std::vector<std::size_t> cuts;
    bool pause = false;
    bool answer_owed = false;
};

Decoded decode_reads(const std::string& bytes, const Reads& reads) {
    InputDecoder d;
    d.expect_replies(reads.answer_owed);
    Decoded out;
    const auto take = [&](std::vector<Event> events) {
        for (auto& e : events) out.events.push_back(std::move(e));
    };
    std::size_t from = 0;
    for (const std::size_t cut : reads.cuts) {
        take(d.feed(bytes.substr(from, cut - from)));
        if (reads.pause) take(d.flush());
        from = cut;
    }
    take(d.feed(bytes.substr(from)));
    take(d.flush());
    out.replies = d.take_replies();
    return out;
}

const ReplyCase kAnswers[] = {
    {"background ended by st", "\x1b]11;rgb:ffff/ffff/ffff\x1b\\", {}, {osc("11;rgb:ffff/ffff/ffff")}},
    {"palette entry ended by bel", "\x1b]4;1;rgb:cd/00/00\x07", {}, {osc("4;1;rgb:cd/00/00")}},
    {"device attributes", "\x1b[?64;1;2;6;22c", {}, {csi("?64;1;2;6;22c")}},
    {"secondary attributes", "\x1b[>0;276;0c", {}, {csi(">0;276;0c")}},
    {"settings report", "\x1bP1$r0m\x1b\\", {}, {{TerminalReply::Kind::Dcs, "1$r0m"}}},
    {"graphics acknowledgement", "\x1b_Gi=1;OK\x1b\\", {}, {{TerminalReply::Kind::Apc, "Gi=1;OK"}}},
};

// An answer a round trip away may be cut anywhere and its rest come after a pause longer
// than the Esc wait: none of its bytes may become a key, and the key typed after it counts.
TEST(InputDecoder, AnswerCutByAPauseAnywhereBecomesNoKey) {
    const std::vector<Event> just_j{ch('j')};
    for (const auto& a : kAnswers) {
        SCOPED_TRACE(a.name);
        const std::string bytes = a.bytes + "j";
        std::vector<std::size_t> every;
        for (std::size_t cut = 1; cut < a.bytes.size(); ++cut) {
            every.push_back(cut);
            const auto owed = decode_reads(bytes, {{cut}, true, true});
            EXPECT_EQ(owed.events, just_j) << "owed, pause after " << cut << ": " << describe_all(owed.events);
            EXPECT_EQ(owed.replies, a.replies) << "owed, pause after " << cut;
            // Late, when nothing is owed any more: a pause right after the ESC, or after the
            // ESC and the byte that follows it, is Esc typed before a key (next test). So is a
            // string sequence whose terminator had not begun by the pause: keys typed after Esc
            // and "P", "]" or "_" look just like it, and they must not be swallowed. A cut
            // between the two bytes of ST, or after a CSI reply's private marker, which nobody
            // types, leaves a reply in progress.
            const auto late = decode_reads(bytes, {{cut}, true, false});
            const bool string_reply = a.replies.front().kind != TerminalReply::Kind::Csi;
            const bool cut_inside_st = a.bytes.compare(cut - 1, 2, "\x1b\\") == 0;
            if (cut <= 2 || (string_reply && !cut_inside_st)) {
                ASSERT_FALSE(late.events.empty());
                EXPECT_EQ(late.events.front(), Event{named(NamedKey::Esc)}) << "late, pause after " << cut;
                continue;
            }
            EXPECT_EQ(late.events, just_j) << "late, pause after " << cut << ": " << describe_all(late.events);
            EXPECT_EQ(late.replies, a.replies) << "late, pause after " << cut;
        }
        const auto crawl = decode_reads(bytes, {every, true, true});
        EXPECT_EQ(crawl.events, just_j) << "owed, a pause after every byte: " << describe_all(crawl.events);
        EXPECT_EQ(crawl.replies, a.replies) << "owed, a pause after every byte";
    }
}

// Esc and then any printable key, in one read or in two within the Esc wait, and a pause: the
// Esc key and that key, and what is typed next counts. ESC P, ESC ] and ESC _ look like the
// start of a reply, but nothing is owed and nothing came after them.
TEST(InputDecoder, EscThenAnyKeyIsTwoKeysWhenNoAnswerIsOwed) {
    for (char key = 0x20; key < 0x7f; ++key) {
        const std::string bytes = std::string("\x1b") + key;
        const std::vector<Event> expected{named(NamedKey::Esc), ch(static_cast<char32_t>(key)), ch('x'),
                                          ch('y'), ch('q')};
        for (const bool two_reads : {false, true}) {
            InputDecoder d;
            std::vector<Event> got;
            const auto take = [&](std::vector<Event> events) {
                for (auto& e : events) got.push_back(std::move(e));
            };
            if (two_reads) {
                take(d.feed(bytes.substr(0, 1)));
                take(d.feed(bytes.substr(1)));
            } else {
                take(d.feed(bytes));
            }
            take(d.flush());
            take(d.feed("xyq"));
            EXPECT_EQ(got, expected) << "ESC then '" << key << "'" << (two_reads ? " in two reads" : "")
                                     << ": " << describe_all(got);
            EXPECT_FALSE(d.pending());
            EXPECT_EQ(d.open_reply(), 0u);
        }
    }
}

// While an answer is owed, what may begin it waits over pauses without keeping the reader
// awake; once nothing is owed, a pause resolves it as ever.
TEST(InputDecoder, WhileAnAnswerIsOwedItsStartWaits) {
    for (const std::string start : {"\x1b", "\x1b["}) {
        InputDecoder d;
        d.expect_replies(true);
        EXPECT_TRUE(d.feed(start).empty());
        EXPECT_TRUE(d.flush().empty()) << "pause after " << start.size() << " bytes";
        EXPECT_FALSE(d.pending());
        d.expect_replies(false);
        EXPECT_TRUE(d.pending());
        EXPECT_EQ(d.flush().front(), Event{named(NamedKey::Esc)});
    }
    // ESC ] with a pause after it is a reply while one is owed; the next ESC that does not
    // end it (here the attributes reply) ends it unkept.
    InputDecoder d;
    d.expect_replies(true);
    EXPECT_TRUE(d.feed("\x1b]").empty());
    EXPECT_TRUE(d.flush().empty());
    EXPECT_NE(d.open_reply(), 0u);
    EXPECT_EQ(d.feed("x\x1b[?1;2cq"), (std::vector<Event>{ch('q')}));
    EXPECT_EQ(d.take_replies(), (std::vector<TerminalReply>{csi("?1;2c")}));
}

// A reply that never ends is given up by whoever keeps the clock: what it held back is then
// decoded as a pause decodes it, and the keys after it count.
TEST(InputDecoder, AReplyGivenUpLetsTheKeysAfterItThrough) {
    struct GivenUp {
        const char* name;
        std::string bytes;
        std::vector<Event> events;  // from drop_open_reply()
    };
    const GivenUp cases[] = {
        {"attributes cut", "\x1b[?64;1", {}},
        {"colour cut", "\x1b]11;rgb:ff", {}},
        {"colour cut before the backslash of its terminator", "\x1b]11;rgb:ff\x1b", {named(NamedKey::Esc)}},
        {"settings report cut", "\x1bP1$r", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InputDecoder d;
        // It began while the answer was owed; by the time it is given up, nothing is.
        d.expect_replies(true);
        EXPECT_TRUE(d.feed(c.bytes).empty());
        EXPECT_TRUE(d.flush().empty());
        d.expect_replies(false);
        EXPECT_FALSE(d.pending()) << "an open reply is no pending key: the reader would spin";
        EXPECT_NE(d.open_reply(), 0u);
        EXPECT_EQ(d.drop_open_reply(), c.events);
        EXPECT_EQ(d.open_reply(), 0u);
        EXPECT_EQ(d.feed("1q"), (std::vector<Event>{ch('1'), ch('q')}));
        EXPECT_TRUE(d.take_replies().empty());
    }
}

// Each reply is timed from its own start: one that follows another in the same read gets a
// number of its own.
TEST(InputDecoder, EachOpenReplyHasItsOwnNumber) {
    InputDecoder d;
    d.expect_replies(true);
    EXPECT_EQ(d.open_reply(), 0u);
    d.feed("\x1b[?1");
    const auto first = d.open_reply();
    EXPECT_NE(first, 0u);
    d.feed(";2");
    EXPECT_EQ(d.open_reply(), first) << "the same reply, still open";
    d.feed("c\x1b[?6");
    const auto second = d.open_reply();
    EXPECT_NE(second, 0u);
    EXPECT_NE(second, first);
    d.feed("4c\x1b]11;");
    const auto third = d.open_reply();
    EXPECT_NE(third, 0u);
    EXPECT_NE(third, second);
    d.feed("rgb:0/0/0\x07");
    EXPECT_EQ(d.open_reply(), 0u);
    EXPECT_EQ(d.take_replies().size(), 3u);
}

TEST(InputDecoder, PartialSequenceWaitsForMoreBytes) {
    struct Partial {
        const char* name;
        std::string bytes;
    };
    const Partial cases[] = {{"esc", "\x1b"},          {"csi", "\x1b["},       {"csi params", "\x1b[1;5"},
                             {"ss3", "\x1bO"},          {"sgr mouse", "\x1b[<0;10"}, {"x10 mouse", "\x1b[M "},
                             {"utf-8", "\xe4\xb8"},     {"paste end marker", "\x1b[200~ab\x1b[20"}};
    for (const auto& c : cases) {
        InputDecoder d;
        EXPECT_TRUE(d.feed(c.bytes).empty()) << c.name;
        EXPECT_TRUE(d.pending()) << c.name;
    }
}

TEST(InputDecoder, GarbageNeverGrowsWithoutBound) {
    InputDecoder d;
    EXPECT_TRUE(d.feed("\x1b[" + std::string(1000, '1')).empty());
    // Its tail is dropped up to its final byte, in whatever reads it comes, never taken as
    // keys; a pause (the reader's flush) ends it too.
    EXPECT_TRUE(d.pending());
    EXPECT_EQ(d.feed(std::string(100, '2') + "~q"), (std::vector<Event>{ch('q')}));
    EXPECT_TRUE(d.feed("\x1b[" + std::string(200, '3')).empty());
    EXPECT_TRUE(d.flush().empty());
    EXPECT_FALSE(d.pending());
    EXPECT_EQ(d.feed("q"), (std::vector<Event>{ch('q')}));
}

}  // namespace
}  // namespace moverdeck::term
