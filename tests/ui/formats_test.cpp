/*
 * Checks number and text formatting as tables of input and exact expected text. The plain formats
 * come first, pinning which unit or number of decimals a value gets. The width-limited ones
 * follow, pinning the order in which a text is shortened until it fits. Last come padding, counted
 * in characters, and cutting, counted in bytes. The tests share no state, and each row carries a
 * value or label into its failure message, so one run reports every row that fails.
 */
#include "moverdeck/ui/formats.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "moverdeck/ui/fitted_numbers.hpp"
#include "moverdeck/ui/text_fit.hpp"

namespace moverdeck::ui {
namespace {

// Shared by the price, change and dollar tables. The value also goes into the failure message,
// since several inputs have the same expected text.
struct DoubleCase {
    double value;
    const char* expected;
};

// The number of decimals follows the signed value before rounding. 0.99999 is below one, so it
// keeps four decimals and reads "1.0000", not "1.00"; -3.0 is below one too and reads "-3.0000".
// Negative zero equals zero, so it also gives the dash.
TEST(Formats, PriceUsesFourDecimalsBelowOneAndDashForZero) {
    const DoubleCase cases[] = {
        {0.0, "-"},          {-0.0, "-"},           {0.5, "0.5000"},   {0.99999, "1.0000"},
        {1.0, "1.00"},       {187.456, "187.46"},   {-0.5, "-0.5000"}, {-3.0, "-3.0000"},
        // Exact binary ties go to the even digit; 2.675 is stored just below its tie.
        {0.03125, "0.0312"}, {0.09375, "0.0938"},   {2.125, "2.12"},   {2.375, "2.38"},
        {2.675, "2.67"},
    };
    for (const auto& c : cases) EXPECT_EQ(fmt_price(c.value), c.expected) << "value " << c.value;
}

TEST(Formats, ChangeHasSignAndNeverWritesPlusMinusZero) {
    const DoubleCase cases[] = {
        {3.14159, "+3.1%"}, {0.0, "+0.0%"},  {-0.0, "+0.0%"},   {0.04, "+0.0%"},
        {-0.04, "-0.0%"},   {-2.26, "-2.3%"}, {0.25, "+0.2%"},  {-0.05, "-0.1%"},
        {-12.0, "-12.0%"},  {150.0, "+150.0%"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fmt_change(c.value), c.expected)
            << "value " << c.value << (std::signbit(c.value) ? " (negative sign bit)" : "");
    }
}

// 999999 is below a million, so it is divided by 1000, and 999.999 then rounds to "1000K" rather
// than moving up to "1.0M". 1500 and 2500 are ties at 1.5 and 2.5, and both go to the even 2.
// Negative values lie below every threshold and stay without a unit, and M is the last unit even
// for INT64_MAX.
TEST(Formats, VolumeUnitsDependOnTheValueBeforeDivision) {
    const struct {
        std::int64_t value;
        const char* expected;
    } cases[] = {
        {0, "0"},           {999, "999"},        {1000, "1K"},
        {1500, "2K"},       {2500, "2K"},        {999999, "1000K"},
        {1000000, "1.0M"},  {12345678, "12.3M"}, {-5, "-5"},
        {-5000, "-5000"},   {1050000, "1.1M"},   {INT64_MAX, "9223372036854.8M"},
    };
    for (const auto& c : cases) EXPECT_EQ(fmt_volume(c.value), c.expected) << "value " << c.value;
}

// 999.5 is under a thousand, so it gets no unit and rounds to "$1000"; 999999.9 stays in K for the
// same reason. The minus goes after the dollar sign, and a negative amount of any size here is
// written out in full: -2000000 does not become "$-2.0M".
TEST(Formats, DollarsUnitsDependOnTheValueBeforeDivision) {
    const DoubleCase cases[] = {
        {999.4, "$999"},      {999.5, "$1000"},   {1234.5, "$1K"},   {987654.3, "$988K"},
        {2500000.0, "$2.5M"}, {-12.0, "$-12"},    {0.0, "$0"},       {999999.9, "$1000K"},
        {1000000.0, "$1.0M"}, {45200000.0, "$45.2M"}, {2500.0, "$2K"}, {-2000000.0, "$-2000000"},
    };
    for (const auto& c : cases) EXPECT_EQ(fmt_dollars(c.value), c.expected) << "value " << c.value;
}

// A comparison with zero decides, not the sign bit, so -0.0 is white although it carries a minus.
TEST(Formats, ChangeColourFollowsTheSign) {
    EXPECT_EQ(change_color(0.01), colors::green);
    EXPECT_EQ(change_color(-0.01), colors::red);
    EXPECT_EQ(change_color(0.0), colors::white);
    EXPECT_EQ(change_color(-0.0), colors::white);
}

// Cells hold 7 characters (Last, Chg%, Vol, HOD, $Vol, Prev) or 6 (RVol, HOD#, VPM): the
// format's own text up to the edge; past it a shorter text of the same value, never a cut one.
TEST(FittedNumbers, TooWideValuesAreWrittenShorterNotCut) {
    // The second argument is the width in characters, sign and suffix included. Decimals go first,
    // then the next unit is tried, then an exponent. Width has to be measured after rounding:
    // 99999.96 with one decimal would be "100000.0", 8 characters, so it drops to "100000".
    // 12345678.9 needs 8 digits even without decimals, and "12345.7K" is 8 as well, which leaves
    // "12346K". At 1e18 even "1000000T" is too wide, hence "1.0e18".
    const struct {
        const char* what;
        std::string text;
        const char* expected;
    } cases[] = {
        {"price at the edge", fit_price(9999.99, 7), "9999.99"},
        {"price: fewer decimals", fit_price(123456.78, 7), "123457"},
        {"price: rounding carries a digit", fit_price(99999.96, 7), "100000"},
        {"negative price at the edge", fit_price(-999.99, 7), "-999.99"},
        {"negative price: carry", fit_price(-9999.99, 7), "-10000"},
        {"price below one keeps 4 decimals", fit_price(-0.1234, 7), "-0.1234"},
        {"price: no decimals at the edge", fit_price(1234567.8, 7), "1234568"},
        {"price: next unit", fit_price(12345678.9, 7), "12346K"},
        {"negative price: next unit", fit_price(-1234567.8, 7), "-1235K"},
        {"price: unit with one decimal", fit_price(999999999.0, 7), "1000.0M"},
        {"price: last unit", fit_price(1e16, 7), "10000T"},
        {"price past the units", fit_price(1e18, 7), "1.0e18"},
        {"power of ten: carry", fit_price(-9.96e20, 7), "-1.0e21"},
        {"change at the edge", fit_change(999.9, 7), "+999.9%"},
        {"negative change at the edge", fit_change(-999.9, 7), "-999.9%"},
        {"change: fewer decimals, tie to even", fit_change(1234.5, 7), "+1234%"},
        {"change: carry", fit_change(999.95, 7), "+1000%"},
        {"negative change", fit_change(-12345.6, 7), "-12346%"},
        {"change: next unit keeps the %", fit_change(99999.9, 7), "+100K%"},
        {"small negative change keeps its sign", fit_change(-0.04, 7), "-0.0%"},
        {"volume: fewer decimals", fit_volume(12'345'678'901, 7), "12346M"},
        {"volume at the edge", fit_volume(999'999'999, 7), "1000.0M"},
        {"VPM: same value, narrower", fit_volume(999'999'999, 6), "1000M"},
        {"VPM: to trillions", fit_volume(123'456'789'012'345, 6), "123.5T"},
        {"largest volume", fit_volume(INT64_MAX, 7), "9.2e18"},
        {"negative volume", fit_volume(-12'345'678'901, 7), "-12346M"},
        {"small negative VPM", fit_volume(-5000, 6), "-5000"},
        {"negative VPM: next unit", fit_volume(-1'234'567, 6), "-1235K"},
        {"dollars: fewer decimals", fit_dollars(2'523'000'000.0, 7), "$2523M"},
        {"dollars: next unit after a carry", fit_dollars(999'999'999'999.0, 7), "$1000B"},
        {"dollars that fit", fit_dollars(45'200'000.0, 7), "$45.2M"},
        {"negative dollars", fit_dollars(-2'000'000.0, 7), "$-2000K"},
        {"negative dollars: two units up", fit_dollars(-123'456'789.0, 7), "$-123M"},
        {"multiple that fits", fit_multiple(2.5, 6), "2.5x"},
        {"multiple: carry", fit_multiple(9999.96, 6), "10000x"},
        {"multiple: next unit keeps the x", fit_multiple(123456.0, 6), "123Kx"},
        {"count at the edge", fit_count(999'999, 6), "999999"},
        {"count: next unit", fit_count(1'234'567, 6), "1235K"},
        {"largest break count", fit_count(4'294'967'295, 6), "4295M"},
    };
    // The label identifies the row because the value alone would not: 999'999'999 appears twice,
    // with widths 7 and 6.
    for (const auto& c : cases) EXPECT_EQ(c.text, c.expected) << c.what;
}

// "é" is two bytes but one character, so width 3 adds two spaces. Characters are not screen
// columns either: "中" counts as one although terminals draw it two columns wide. Text longer than
// the width comes back whole, so padding never shortens it.
TEST(TextFit, PaddingCountsCharactersNotBytes) {
    EXPECT_EQ(pad_left("é", 3), "  é");
    EXPECT_EQ(pad_right("Ä中", 4), "Ä中  ");
    EXPECT_EQ(pad_left("TOOLONG", 3), "TOOLONG");
    EXPECT_EQ(pad_right("", 2), "  ");
    // The four characters take 2, 3, 4 and 1 bytes, ten in all.
    EXPECT_EQ(char_count("Ä€📈x"), 4u);
}

// The limit is 12 bytes, and a character that would cross it is dropped whole, so the result can
// be shorter than the limit but stays valid UTF-8. "1234567890€x" has to give up two further bytes
// and ends at 10, while four "€" fill the 12 exactly and all stay.
TEST(TextFit, ByteCutBacksOffToACharacterStart) {
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"Communication Services", "Communicatio"},
        {"Energy", "Energy"},
        {"Consumer Cyclical", "Consumer Cyc"},
        {"aÉÉÉÉÉÉ", "aÉÉÉÉÉ"},               // the sixth É spans bytes 11 and 12
        {"12345678901€", "12345678901"},     // € starts at byte 11
        {"1234567890€x", "1234567890"},      // € spans bytes 10 to 12
        {"123456789€x", "123456789€"},       // € ends exactly at byte 12
        {"€€€€€", "€€€€"},
    };
    for (const auto& c : cases) EXPECT_EQ(cut_bytes(c.text, 12), c.expected) << c.text;
}

}  // namespace
}  // namespace moverdeck::ui
