// How many colours a terminal shows, told from its environment and its terminfo entry.
#include "moverdeck/term/color_depth.hpp"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace moverdeck::term {
namespace {

// The answer is Direct unless something in the identity speaks against it, which is why even the
// vt100 row with no colour count expects Direct.
TEST(ColorDepth, KnownToLack24BitColour) {
    using D = ColorDepth;
    // Rows differ in few fields to show which signals must agree. A screen TERM gives a palette
    // only with the second field true, and that field beside TERM xterm-256color still gives
    // Direct. Where the palette is the limit, a count of 256 gives Palette256 and a smaller one,
    // such as 88 or 8, gives Palette16. COLORTERM truecolor lifts the 8-colour xterm row, but not
    // linux or rxvt.
    const struct {
        const char* name;
        TerminalIdentity t;
        ColorDepth want;
    } cases[] = {
        {"xterm-256color", {"xterm-256color", false, false, "", "", "", "", 256}, D::Direct},
        {"no terminfo entry found", {"foot", false, false, "", "", "", "", {}}, D::Direct},
        {"GNU screen", {"screen.xterm-256color", true, false, "", "", "", "", 256}, D::Palette256},
        {"GNU screen in an 8-colour terminal", {"screen", true, false, "", "", "", "", 8}, D::Palette16},
        {"tmux in screen", {"tmux-256color", true, true, "tmux", "3.3a", "", "", 256}, D::Direct},
        {"tmux with a screen entry", {"screen-256color", false, true, "tmux", "3.3a", "", "", 256}, D::Direct},
        {"screen's TERM without STY (ssh from screen)", {"screen-256color", false, false, "", "", "", "", 256}, D::Direct},
        {"STY inherited by another terminal", {"xterm-256color", true, false, "", "", "", "", 256}, D::Direct},
        {"rxvt-unicode, 256 colours", {"rxvt-unicode-256color", false, false, "", "", "", "", 256}, D::Palette256},
        {"rxvt-unicode, 88 colours", {"rxvt-unicode", false, false, "", "", "", "", 88}, D::Palette16},
        {"rxvt, says truecolor", {"rxvt-unicode-256color", false, false, "", "", "truecolor", "", 256}, D::Palette256},
        {"Apple Terminal, macOS 15", {"xterm-256color", false, false, "Apple_Terminal", "455.1", "", "", 256}, D::Palette256},
        {"Apple Terminal, macOS 26", {"xterm-256color", false, false, "Apple_Terminal", "466", "", "", 256}, D::Direct},
        {"Apple Terminal, no version", {"xterm-256color", false, false, "Apple_Terminal", "", "", "", 256}, D::Palette256},
        {"iTerm2", {"xterm-256color", false, false, "iTerm.app", "3.5", "truecolor", "", 256}, D::Direct},
        {"Linux console", {"linux", false, false, "", "", "", "", 8}, D::Palette16},
        {"Linux console, says truecolor", {"linux", false, false, "", "", "truecolor", "", 8}, D::Palette16},
        {"8-colour entry", {"xterm", false, false, "", "", "", "", 8}, D::Palette16},
        {"8-colour entry, says truecolor", {"xterm", false, false, "", "", "truecolor", "", 8}, D::Direct},
        {"8-colour entry, says 24bit", {"xterm", false, false, "", "", "24bit", "", 8}, D::Direct},
        {"8-colour entry, other COLORTERM", {"xterm", false, false, "", "", "rxvt-xpm", "", 8}, D::Palette16},
        {"xterm as Debian starts it", {"xterm", false, false, "", "", "", "XTerm(379)", 8}, D::Direct},
        {"xterm before direct colour", {"xterm", false, false, "", "", "", "XTerm(330)", 8}, D::Palette16},
        {"screen in xterm", {"screen", true, false, "", "", "", "XTerm(379)", 8}, D::Palette16},
        {"screen in xterm-256color", {"screen.xterm-256color", true, false, "", "", "", "XTerm(379)", 256}, D::Palette256},
        {"rxvt started from xterm", {"rxvt-unicode-256color", false, false, "", "", "", "XTerm(379)", 256}, D::Palette256},
        {"no colours at all", {"vt100", false, false, "", "", "", "", {}}, D::Direct},
    };
    for (const auto& c : cases) EXPECT_EQ(color_depth(c.t), c.want) << c.name;
}

// A compiled entry: the header, the names, the booleans (then a pad byte to an even offset)
// and the numbers, each 2 or 4 bytes, "colors" 14th.
std::string entry(int magic, std::string names, int bools, std::array<int, 15> numbers) {
    // Magic 0432 stores 16-bit numbers; another magic gets 32-bit ones here, including the invalid
    // 0433 used below.
    const std::size_t width = magic == 0432 ? 2 : 4;
    std::string out;
    // Low byte first: 256 in two bytes becomes 00 01, and -1 becomes ff ff.
    const auto put = [&](long v, std::size_t bytes) {
        for (std::size_t i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    // The terminating NUL counts towards the size of the names, so it must be added before the
    // header is written.
    names.push_back('\0');
    // Six 16-bit fields: magic, size of the names, counts of booleans and numbers, then zero
    // strings and an empty string table.
    for (const long v : {long{magic}, long(names.size()), long{bools}, long{15}, long{0}, long{0}}) put(v, 2);
    out += names;
    out.append(static_cast<std::size_t>(bools), '\1');
    // The header is 12 bytes, so names and booleans decide the parity: "odd" takes 4 with its NUL,
    // plus 3 booleans makes 19, and one pad byte brings the numbers to offset 20.
    if (out.size() % 2) out.push_back('\0');
    for (const int n : numbers) put(n, width);
    return out;
}

TEST(Terminfo, ReadsColoursFromEitherFormat) {
    std::array<int, 15> numbers;
    // -1 marks a number as absent. The 80 in slot 0 is there to be returned if the wrong slot is
    // read; "colors" is index 13.
    numbers.fill(-1);
    numbers[0] = 80;
    numbers[13] = 256;
    EXPECT_EQ(terminfo_colors(entry(0432, "xterm-256color|xterm with 256 colors", 38, numbers)), 256);
    EXPECT_EQ(terminfo_colors(entry(0432, "odd", 3, numbers)), 256);  // a pad byte before the numbers
    // This value does not fit in 16 bits, so it can only come from the format with 4-byte numbers.
    numbers[13] = 0x1000000;
    EXPECT_EQ(terminfo_colors(entry(01036, "xterm-direct|24-bit", 38, numbers)), 0x1000000);
    numbers[13] = 8;
    EXPECT_EQ(terminfo_colors(entry(0432, "linux|linux console", 5, numbers)), 8);
    numbers[13] = -1;
    EXPECT_EQ(terminfo_colors(entry(0432, "vt100", 5, numbers)), std::nullopt);
    numbers[13] = -2;  // cancelled
    EXPECT_EQ(terminfo_colors(entry(0432, "vt100", 5, numbers)), std::nullopt);
    numbers[13] = 256;
    const std::string whole = entry(0432, "xterm-256color", 38, numbers);
    // Two-byte numbers put "colors" in bytes 26 and 27 of the 30. Losing 3 bytes removes the last
    // number and the high byte of 256, and the remaining half must not be read as a count.
    EXPECT_EQ(terminfo_colors(whole.substr(0, whole.size() - 3)), std::nullopt);  // cut short
    EXPECT_EQ(terminfo_colors(entry(0433, "xterm", 38, numbers)), std::nullopt);   // not an entry
    EXPECT_EQ(terminfo_colors(""), std::nullopt);
}

TEST(Terminfo, SearchesTheDirectoriesInNcursesOrder) {
    EXPECT_EQ(terminfo_directories(nullptr, nullptr, nullptr),
              (std::vector<std::string>{"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"}));
    // The empty piece in "/a::/b" stands for the system directories, which appear at that place
    // and are not repeated after "/b".
    EXPECT_EQ(terminfo_directories("/t", "/home/u", "/a::/b"),
              (std::vector<std::string>{"/t", "/home/u/.terminfo", "/a", "/etc/terminfo", "/lib/terminfo",
                                        "/usr/share/terminfo", "/b"}));
    // Empty first and second arguments count as unset: neither "" nor "/.terminfo" is searched.
    // The system directories follow "/a" although the list has no empty piece.
    EXPECT_EQ(terminfo_directories("", "", "/a"),
              (std::vector<std::string>{"/a", "/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"}));
}

TEST(Terminfo, FindsAnEntryByLetterOrHexDirectory) {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array, and root is
    // taken from it afterwards.
    char pattern[] = "/tmp/terminfo_test_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path root = pattern;
    std::filesystem::create_directories(root / "first" / "x");
    // 78 is the hexadecimal code of "x", the other directory name under which an entry may lie.
    std::filesystem::create_directories(root / "second" / "78");
    // Each temporary stream closes at the end of its statement, so the contents are on disk before
    // they are read back.
    std::ofstream(root / "first" / "x" / "xterm") << "letter";
    std::ofstream(root / "second" / "78" / "xterm-hex") << "hex";
    std::ofstream(root / "second" / "78" / "xterm") << "shadowed";
    // "none" is not created: a missing directory must not end the search. "first" precedes
    // "second", so its xterm hides the shadowed one.
    const std::vector<std::string> dirs{(root / "none").string(), (root / "first").string(),
                                        (root / "second").string()};
    EXPECT_EQ(read_terminfo_entry("xterm", dirs), "letter");
    EXPECT_EQ(read_terminfo_entry("xterm-hex", dirs), "hex");
    EXPECT_EQ(read_terminfo_entry("xterm-none", dirs), std::nullopt);
    // The name becomes part of a path, so an empty one, one with a slash or one starting with a
    // dot finds nothing.
    for (const char* bad : {"", "../x/xterm", "x/xterm", ".hidden"})
        EXPECT_EQ(read_terminfo_entry(bad, dirs), std::nullopt) << bad;
    // Failed expectations do not end the test, so the files are removed after them too.
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace moverdeck::term
