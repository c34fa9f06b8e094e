#include "moverdeck/ui/formats.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "moverdeck/ui/text_fit.hpp"

namespace moverdeck::ui {
namespace {

struct DoubleCase {
    double value;
    const char* expected;
};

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

TEST(Formats, DollarsUnitsDependOnTheValueBeforeDivision) {
    const DoubleCase cases[] = {
        {999.4, "$999"},      {999.5, "$1000"},   {1234.5, "$1K"},   {987654.3, "$988K"},
        {2500000.0, "$2.5M"}, {-12.0, "$-12"},    {0.0, "$0"},       {999999.9, "$1000K"},
        {1000000.0, "$1.0M"}, {45200000.0, "$45.2M"}, {2500.0, "$2K"}, {-2000000.0, "$-2000000"},
    };
    for (const auto& c : cases) EXPECT_EQ(fmt_dollars(c.value), c.expected) << "value " << c.value;
}

TEST(Formats, ChangeColourFollowsTheSign) {
    EXPECT_EQ(change_color(0.01), term::colors::green);
    EXPECT_EQ(change_color(-0.01), term::colors::red);
    EXPECT_EQ(change_color(0.0), term::colors::white);
    EXPECT_EQ(change_color(-0.0), term::colors::white);
}

TEST(TextFit, PaddingCountsCharactersNotBytes) {
    EXPECT_EQ(pad_left("é", 3), "  é");
    EXPECT_EQ(pad_right("Ä中", 4), "Ä中  ");
    EXPECT_EQ(pad_left("TOOLONG", 3), "TOOLONG");
    EXPECT_EQ(pad_right("", 2), "  ");
    EXPECT_EQ(char_count("Ä€📈x"), 4u);
}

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
