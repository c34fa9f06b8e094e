/*
 * Checks which feed message texts parse_ws_message accepts and what it writes into a WsMessage.
 * One test walks a table of texts with an expected verdict for each. The remaining tests parse a
 * few messages and compare the resulting rows with expected values, covering the object and
 * positional forms, oversized numbers, optional members and a reused output. Texts are built from
 * valid default rows with raw JSON overrides, so a case can break one rule while the rest of the
 * message stays valid.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "feed_text.hpp"
#include "moverdeck/state/messages.hpp"

namespace moverdeck::state {
namespace {

using namespace testing;

// Arrays nested `levels` deep, innermost holding one value or nothing.
std::string nested(int levels, bool empty_innermost) {
    // The scalar in the innermost array adds no level. In a ping the value starts on level 2, so
    // nested(126, ...) fills levels 2 to 127 and is accepted, while nested(127, ...) reaches level
    // 128 and is rejected, with or without the scalar.
    return repeat("[", levels) + (empty_innermost ? "" : "1") + repeat("]", levels);
}

// A ping whose ignored member holds `value`: the member's value sits on level 2.
std::string ping_with(const std::string& value) { return R"({"type":"ping","x":)" + value + "}"; }

// An update whose row has an ignored member holding `value`: the value sits on level 4.
std::string row_member(const std::string& value) { return message("update", {sym_row("A", {{"x", value}})}); }

// Override values are spliced in as raw text, so a string needs its own quotes and a value can
// smuggle in a second member: chg given as 1,"chg":null yields a row that has chg twice. Names are
// matched as raw text too. An escaped spelling of sym, or Vol instead of vol, therefore does not
// replace the default but is appended after it.
std::string update_with(const Members& overrides) { return message("update", {sym_row("A", overrides)}); }

// One row of the accept or reject table. The text need not be valid JSON.
struct AcceptanceCase {
    // Printed when the verdict is wrong, so it should identify the case without its text.
    std::string name;
    std::string text;
    // Compared with the return value of parse_ws_message; the parsed content is not checked
    // through this table.
    bool accepted;
};

// Builds the fixed cases first, then generates the missing and null variants for the required
// members. A rejected case should differ from a valid message in a single respect, otherwise it
// can pass for the wrong reason.
std::vector<AcceptanceCase> acceptance_cases() {
    const std::string good = sym_row("GOOD");
    // Fifteen elements whose meaning comes from their position, with null holding the place of an
    // optional member. Index 2 is last, 4 vol, 8 hod, 9 hodc, 10 dvol, 13 tc and 14 vpm. The
    // too-long case below cuts off the closing bracket and adds a null, giving sixteen elements;
    // the too-short case stops at fourteen.
    const std::string positional_row = R"(["P",null,1.5,null,10,null,null,null,2,3,15,null,null,4,5])";
    // Limits are tested in pairs, the last accepted value next to the first rejected one, such as
    // hodc 4294967295 and 4294967296; keep both halves when a limit changes. Integer members are
    // judged by how the number is written, so 1500.0 and 1e3 are rejected although their values
    // are whole. For rows, the message object is level 1, the symbols array 2, the row 3 and a
    // member's value 4, so 124 nested arrays end on level 127 and 125 end on 128.
    std::vector<AcceptanceCase> cases = {
        // message shapes
        {"snapshot", message("snapshot", {good}), true},
        {"update", message("update", {good}), true},
        {"afterhours", message("afterhours", {ah_row("AH")}), true},
        {"ping alone", R"({"type":"ping"})", true},
        {"ping ignores other members, symbols null included", R"({"type":"ping","symbols":null,"a":[1,{}]})", true},
        {"ping ignores a repeated symbols", R"({"type":"ping","symbols":1,"symbols":2})", true},
        {"empty rows", message("update", {}), true},
        {"members in any order", R"({"symbols":[],"type":"snapshot"})", true},
        {"escaped member names", R"({"typ\u0065":"update","\u0073ymbols":[]})", true},
        {"surrounding whitespace", " \t\r\n" + message("update", {good}) + " \n\t\r", true},
        {"positional message and row", R"(["update",[)" + positional_row + "]]", true},
        {"positional message with object rows", R"(["snapshot",[)" + good + "]]", true},
        {"positional ping", R"(["ping"])", true},
        {"positional after-hours row", R"(["afterhours",[["S",null,1,2,3,4,5]]])", true},
        {"not JSON", "{type: update}", false},
        {"empty text", "", false},
        {"whitespace only", "  ", false},
        {"second JSON value after the message", message("update", {good}) + "{}", false},
        {"trailing garbage", message("update", {good}) + " x", false},
        {"trailing comma", message("update", {good}) + ",", false},
        {"bare string", R"("update")", false},
        {"bare number", "1", false},
        {"empty array", "[]", false},
        {"type missing", R"({"symbols":[]})", false},
        {"type twice", R"({"type":"update","type":"update","symbols":[]})", false},
        {"type twice through an escape", R"({"type":"update","typ\u0065":"update","symbols":[]})", false},
        {"type not a string", R"({"type":1,"symbols":[]})", false},
        {"type in other letter case", R"({"type":"Update","symbols":[]})", false},
        {"type upper case", R"({"type":"UPDATE","symbols":[]})", false},
        {"type names no kind", R"({"type":"delta","symbols":[]})", false},
        {"symbols missing", R"({"type":"update"})", false},
        {"symbols null", R"({"type":"snapshot","symbols":null})", false},
        {"symbols an object", R"({"type":"update","symbols":{}})", false},
        {"symbols twice", R"({"type":"update","symbols":[],"symbols":[]})", false},
        {"row not an object", R"({"type":"update","symbols":[1]})", false},
        {"row null", R"({"type":"update","symbols":[null]})", false},
        {"one bad row among good ones", message("update", {good, good, sym_row("B", {{"vol", "1.5"}}), good}), false},
        {"positional ping with payload", R"(["ping",[]])", false},
        {"positional update without payload", R"(["update"])", false},
        {"positional update with an extra element", R"(["update",[],[]])", false},
        {"positional type not a string", R"([1,[]])", false},
        {"positional row too short", R"(["update",[["P",null,1.5,null,10,null,null,null,2,3,15,null,null,4]]])", false},
        {"positional row too long", R"(["update",[)" + positional_row.substr(0, positional_row.size() - 1) + ",null]]]", false},
        {"positional row with null required member", R"(["update",[["P",null,null,null,10,null,null,null,2,3,15,null,null,4,5]]])", false},
        {"positional after-hours row too short", R"(["afterhours",[["S",null,1,2,3,4]]])", false},
        {"scanner row in an after-hours message", message("afterhours", {good}), false},
        // value rules
        {"integer in a number member", update_with({{"last", "12"}}), true},
        {"exponent in a number member", update_with({{"last", "1.25e2"}}), true},
        {"integer above 2^64 in a number member", update_with({{"last", "18446744073709551616"}}), true},
        {"integer below -2^63 in a number member", update_with({{"last", "-9223372036854775809"}}), true},
        {"underflowing number", update_with({{"last", "1e-400"}}), true},
        {"number too large for a double", update_with({{"last", "1e400"}}), false},
        {"integer too large for a double", update_with({{"last", "1" + repeat("0", 400)}}), false},
        {"number as a string", update_with({{"last", R"("10")"}}), false},
        {"boolean as a number", update_with({{"last", "true"}}), false},
        {"fraction in an integer member", update_with({{"vol", "1500.0"}}), false},
        {"exponent in an integer member", update_with({{"vol", "1e3"}}), false},
        {"signed 64-bit maximum", update_with({{"vol", "9223372036854775807"}}), true},
        {"signed 64-bit minimum", update_with({{"vol", "-9223372036854775808"}}), true},
        {"negative zero integer", update_with({{"vol", "-0"}}), true},
        {"above signed 64-bit", update_with({{"vol", "9223372036854775808"}}), false},
        {"below signed 64-bit", update_with({{"vol", "-9223372036854775809"}}), false},
        {"above 2^64 in an integer member", update_with({{"tc", "18446744073709551616"}}), false},
        {"optional integer with a fraction", update_with({{"float", "2.5"}}), false},
        {"hodc maximum", update_with({{"hodc", "4294967295"}}), true},
        {"hodc above 32 bits", update_with({{"hodc", "4294967296"}}), false},
        {"hodc negative", update_with({{"hodc", "-1"}}), false},
        {"string member as number", update_with({{"sym", "1"}}), false},
        {"optional string member as number", update_with({{"name", "1"}}), false},
        {"optional members null", update_with({{"name", "null"}, {"chg", "null"}, {"float", "null"}, {"sector", "null"}}), true},
        {"all members given", update_with({{"name", R"("N")"}, {"chg", "1"}, {"rvol", "2"}, {"float", "3"}, {"gap", "4"}, {"mcap", "5"}, {"sector", R"("S")"}}), true},
        {"member repeated", message("update", {R"({"sym":"A","sym":"A","last":1,"vol":1,"hod":1,"hodc":1,"dvol":1,"tc":1,"vpm":1})"}), false},
        {"optional member repeated", update_with({{"chg", "1,\"chg\":null"}}), false},
        {"member repeated through an escape", update_with({{"s\\u0079m", R"("B")"}}), false},
        {"member name in other letter case is ignored", update_with({{"Vol", "1.5"}}), true},
        // ignored members
        {"ignored member holding anything", row_member(R"({"a":[true,false,null,"s",-1.5e-3]})"), true},
        {"ignored member holding an integer above 2^64", row_member("18446744073709551616"), true},
        {"ignored member holding an integer below -2^63", row_member("-9223372036854775809"), true},
        {"ignored member holding a number too large for a double", row_member("-1e400"), true},
        {"ignored member repeated", update_with({{"x", "1,\"x\":2"}}), true},
        {"digits inside strings are not numbers", message("update", {sym_row("18446744073709551616", {{"x", "1e999"}, {"name", R"("99999999999999999999")"}})}), true},
        {"bad grammar in an ignored member: leading zero", row_member("01"), false},
        {"bad grammar in an ignored member: bare point", row_member("1."), false},
        {"bad grammar in an ignored member: bad escape", row_member(R"("\q")"), false},
        {"bad grammar in an ignored member: trailing comma", row_member("[1,]"), false},
        {"bad grammar in an ignored member: broken literal", row_member("nul"), false},
        {"invalid UTF-8 in an ignored member", row_member("\"\xff\""), false},
        {"raw control character in a string", row_member("\"a\x01\""), false},
        // nesting: the message is level 1, a ping member level 2, a row member level 4
        {"127 levels in a message member", ping_with(nested(126, false)), true},
        {"127 levels in a message member, innermost empty", ping_with(nested(126, true)), true},
        {"128 levels in a message member", ping_with(nested(127, false)), false},
        {"128 levels in a message member, innermost empty", ping_with(nested(127, true)), false},
        {"129 levels in a message member", ping_with(nested(128, true)), false},
        {"128 levels in a repeated ping symbols", R"({"type":"ping","symbols":1,"symbols":)" + nested(127, true) + "}", false},
        {"127 levels in a row member", row_member(nested(124, false)), true},
        {"128 levels in a row member, innermost empty", row_member(nested(125, true)), false},
        {"128 levels of objects in a row member", row_member(repeat(R"({"a":)", 124) + "{}" + repeat("}", 124)), false},
        {"127 levels of objects in a row member", row_member(repeat(R"({"a":)", 123) + "{}" + repeat("}", 123)), true},
    };
    // Adds two rejected cases for each of the eight required scanner members. A member that
    // becomes required belongs in this list and in the defaults of sym_row, or the otherwise valid
    // rows would stop parsing.
    for (const char* required : {"sym", "last", "vol", "hod", "hodc", "dvol", "tc", "vpm"}) {
        // ABSENT is a string_view, which does not convert to std::string implicitly, hence the
        // explicit conversion.
        cases.push_back({std::string("scanner row without ") + required, update_with({{required, std::string(ABSENT)}}), false});
        // The override is raw JSON, so this is the null literal and not a string spelling null.
        cases.push_back({std::string("scanner row with null ") + required, update_with({{required, "null"}}), false});
    }
    // The required set differs from that of scanner rows: chg is mandatory here, whereas a scanner
    // row may leave it out or give null.
    for (const char* required : {"sym", "last", "prev", "chg", "vol", "dvol"}) {
        cases.push_back({std::string("after-hours row without ") + required,
                         message("afterhours", {ah_row("S", {{required, std::string(ABSENT)}})}), false});
        cases.push_back({std::string("after-hours row with null ") + required,
                         message("afterhours", {ah_row("S", {{required, "null"}})}), false});
    }
    // The integer rule applies to after-hours rows as well: 1.0 is rejected for its fraction part,
    // although it equals 1.
    cases.push_back({"after-hours row with a fraction in vol", message("afterhours", {ah_row("S", {{"vol", "1.0"}})}), false});
    // The default after-hours row has no name, so this override appends the member instead of
    // replacing one.
    cases.push_back({"after-hours row with null name", message("afterhours", {ah_row("S", {{"name", "null"}})}), true});
    return cases;
}

// The same output object is passed for all cases, so a verdict must not depend on what an earlier
// parse, successful or not, left in it.
TEST(MessageReader, AcceptsExactlyTheValidMessages) {
    WsMessage out;
    for (const AcceptanceCase& c : acceptance_cases()) {
        // EXPECT lets the loop go on after a mismatch, so one run reports all wrong cases. The
        // text is cut to 300 characters because the nested and 400-digit cases are long; substr
        // accepts shorter and empty texts.
        EXPECT_EQ(parse_ws_message(c.text, out), c.accepted) << c.name << "\n  text: " << c.text.substr(0, 300);
    }
}

// Every value is different, so two members stored in each other's fields would show up. The text
// also mixes in escapes, an integer for a number member, the extremes of vol and hodc, and an
// unknown member that must leave no trace.
TEST(MessageReader, ReadsEveryScannerMemberIntoItsField) {
    const std::string text = message(
        "update", {R"({"vpm":15,"tc":14,"sector":"Tech\u006eology","mcap":1.2e9,"dvol":11.5,"hodc":4294967295,)"
                   R"("hod":9.25,"gap":-7.5,"float":-6,"rvol":5.5,"vol":-9223372036854775808,"chg":3.25,)"
                   R"("last":12,"name":"Caf\u00e9 \"Q\"\n","sym":"AB\/C","extra":[1,2]})"});
    WsMessage out;
    ASSERT_TRUE(parse_ws_message(text, out));
    ASSERT_EQ(out.kind, MessageKind::Update);
    // ASSERT stops the test here if the row count is wrong, before symbols[0] is read.
    ASSERT_EQ(out.symbols.size(), 1u);
    SymbolRow expected;
    expected.sym = "AB/C";
    expected.name = "Caf\xc3\xa9 \"Q\"\n";
    expected.last = 12.0;
    expected.chg = 3.25;
    // Taken from numeric_limits because the minimum cannot be written as a plain literal: its
    // digits without the minus sign exceed the signed 64-bit range.
    expected.vol = std::numeric_limits<std::int64_t>::min();
    expected.rvol = 5.5;
    expected.float_ = -6;
    expected.gap = -7.5;
    expected.hod = 9.25;
    expected.hodc = 4294967295u;
    expected.dvol = 11.5;
    expected.mcap = 1.2e9;
    expected.sector = "Technology";
    expected.tc = 14;
    expected.vpm = 15;
    EXPECT_EQ(out.symbols[0], expected);
    EXPECT_TRUE(out.ah_rows.empty());
}

// The object row leaves its unused optional members out while the positional row must write null
// for them, so equality also shows that both ways of giving no value end in the same row.
TEST(MessageReader, PositionalRowsEqualTheirObjectForm) {
    WsMessage object_form;
    WsMessage positional;
    ASSERT_TRUE(parse_ws_message(
        message("snapshot", {sym_row("P", {{"last", "1.5"}, {"vol", "10"}, {"rvol", "2"}, {"hod", "2"}, {"hodc", "3"},
                                           {"dvol", "15"}, {"sector", R"("S")"}, {"tc", "4"}, {"vpm", "5"}})}),
        object_form));
    // Rows are matched by index: 2 at index 5 is rvol, 2 at index 8 is hod and "S" at index 12 is
    // sector.
    ASSERT_TRUE(parse_ws_message(R"(["snapshot",[["P",null,1.5,null,10,2,null,null,2,3,15,null,"S",4,5]]])", positional));
    EXPECT_EQ(positional.kind, MessageKind::Snapshot);
    EXPECT_EQ(positional.symbols, object_form.symbols);

    // Mixes an array row and an object row in one message, and reuses the output that held a
    // snapshot, so the kind has to change as well.
    ASSERT_TRUE(parse_ws_message(R"(["afterhours",[["S","Name",1,2,-3.5,4,5],)" + ah_row("T") + "]]", positional));
    EXPECT_EQ(positional.kind, MessageKind::AfterHoursGainers);
    ASSERT_EQ(positional.ah_rows.size(), 2u);
    // The parentheses keep the commas inside the braces from being read as macro argument
    // separators.
    EXPECT_EQ(positional.ah_rows[0], (AhRow{"S", "Name", 1, 2, -3.5, 4, 5}));
    EXPECT_EQ(positional.ah_rows[1], (AhRow{"T", std::nullopt, 5, 4, 25, 900, 4500}));
}

TEST(MessageReader, OversizedNumbersKeepTheirValueWhereAllowed) {
    WsMessage out;
    // The rewrite that admits these must neither touch strings nor move other values.
    ASSERT_TRUE(parse_ws_message(
        message("update", {sym_row("18446744073709551616", {{"last", "18446744073709551616"},
                                                            {"chg", "-9223372036854775809"},
                                                            {"x", "1e999"},
                                                            {"name", R"("1e999 \" 18446744073709551616")"},
                                                            {"vol", "77"}})}),
        out));
    // In the text vol directly follows the oversized last, so a value shifted or damaged by
    // handling last would show in the check for 77. The escaped quote in name checks that the
    // string is not taken to end early, which would expose the digits after it as a number.
    ASSERT_EQ(out.symbols.size(), 1u);
    const SymbolRow& row = out.symbols[0];
    EXPECT_EQ(row.sym, "18446744073709551616");
    EXPECT_EQ(row.name, "1e999 \" 18446744073709551616");
    // This is 2^64, which a double holds exactly.
    EXPECT_EQ(row.last, 18446744073709551616.0);
    // A double cannot hold -(2^63 + 1); both the literal and the parsed value round to -2^63, so
    // exact comparison works.
    EXPECT_EQ(row.chg, -9223372036854775809.0);
    EXPECT_EQ(row.vol, 77);
}

// Row A gives chg and name as null and leaves float out; row B leaves out all three.
TEST(MessageReader, NullAndAbsentOptionalMembersBothHaveNoValue) {
    WsMessage out;
    ASSERT_TRUE(parse_ws_message(
        message("update", {sym_row("A", {{"chg", "null"}, {"name", "null"}}), sym_row("B")}), out));
    ASSERT_EQ(out.symbols.size(), 2u);
    for (const SymbolRow& row : out.symbols) {
        EXPECT_FALSE(row.chg.has_value()) << row.sym;
        EXPECT_FALSE(row.name.has_value()) << row.sym;
        EXPECT_FALSE(row.float_.has_value()) << row.sym;
    }
}

// Parses two rows with optional values, then one row, then a ping into the same object, so
// leftovers in the row list and inside a reused row would both be caught.
TEST(MessageReader, ReusedOutputHoldsOnlyTheLatestMessage) {
    WsMessage out;
    ASSERT_TRUE(parse_ws_message(
        message("update", {sym_row("A", {{"chg", "5"}, {"name", R"("Alpha")"}, {"sector", R"("S")"}}), sym_row("B")}),
        out));
    // The name is null while chg and sector are absent, so both ways of giving no value have to
    // clear what row A stored.
    ASSERT_TRUE(parse_ws_message(message("snapshot", {sym_row("C", {{"name", "null"}})}), out));
    ASSERT_EQ(out.symbols.size(), 1u);
    // Fields not assigned below, such as chg and sector, keep their default state, which the
    // parsed row must match.
    SymbolRow expected;
    expected.sym = "C";
    expected.last = 10.5;
    expected.vol = 1000;
    expected.hod = 11;
    expected.hodc = 2;
    expected.dvol = 10500;
    expected.tc = 40;
    expected.vpm = 25;
    EXPECT_EQ(out.symbols[0], expected) << "no value of the earlier row may survive in a reused row";
    // A ping carries no rows, so the row from the snapshot has to be gone afterwards.
    ASSERT_TRUE(parse_ws_message(R"({"type":"ping"})", out));
    EXPECT_EQ(out.kind, MessageKind::Ping);
    EXPECT_TRUE(out.symbols.empty());
}

}  // namespace
}  // namespace moverdeck::state
