#include "moverdeck/term/color_depth.hpp"

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace moverdeck::term {
namespace {

constexpr const char* kSystemTerminfo[] = {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"};
// The position of "colors" among a terminfo entry's numbers.
constexpr std::size_t kColorsNumber = 13;
// An entry is a few kilobytes; anything far larger is not one.
constexpr std::streamsize kMaxEntry = 1 << 16;

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

int little_endian(std::string_view bytes, std::size_t at, std::size_t width) {
    std::uint32_t v = 0;
    for (std::size_t i = width; i-- > 0;) v = v << 8 | static_cast<std::uint8_t>(bytes[at + i]);
    return width == 2 ? static_cast<std::int16_t>(v) : static_cast<std::int32_t>(v);
}

const char* env(const char* name) { return std::getenv(name); }

std::string env_string(const char* name) {
    const char* v = env(name);
    return v ? v : "";
}

// Apple's Terminal draws 24-bit colour from macOS 26 on, whose Terminal is build 464 and
// later; macOS 15's is 455. A version that cannot be read counts as an older one.
bool apple_terminal_before_direct_color(std::string_view version) {
    int build = 0;
    const auto [end, ec] = std::from_chars(version.data(), version.data() + version.size(), build);
    return ec != std::errc{} || build < 460;
}

// xterm draws 24-bit colour from patch 331 on, and names its patch in XTERM_VERSION.
bool xterm_with_direct_color(std::string_view version) {
    constexpr std::string_view kPrefix = "XTerm(";
    if (!starts_with(version, kPrefix)) return false;
    version.remove_prefix(kPrefix.size());
    int patch = 0;
    const auto [end, ec] = std::from_chars(version.data(), version.data() + version.size(), patch);
    return ec == std::errc{} && patch >= 331;
}

}  // namespace

ColorDepth color_depth(const TerminalIdentity& t) {
    if (t.in_tmux) return ColorDepth::Direct;
    if (t.term == "linux") return ColorDepth::Palette16;
    const bool few = t.terminfo_colors && *t.terminfo_colors < 256;
    // Screen takes the parameters of the 24-bit form for attributes. Its window's entry says
    // what screen draws in the terminal it runs in: "screen" (8 colours) where that one has
    // fewer than 256, and screen then turns 256-colour entries into its eight.
    if (t.in_screen && starts_with(t.term, "screen"))
        return few ? ColorDepth::Palette16 : ColorDepth::Palette256;
    // rxvt-unicode maps 24-bit colours to its palette; Apple's older Terminal ignores them.
    if (starts_with(t.term, "rxvt") ||
        (t.term_program == "Apple_Terminal" && apple_terminal_before_direct_color(t.term_program_version)))
        return few ? ColorDepth::Palette16 : ColorDepth::Palette256;
    // A terminal that says it draws 24-bit colour is believed over an entry that undersells
    // it (TERM=xterm is common on terminals that draw 24-bit colour, xterm's own default).
    if (t.colorterm == "truecolor" || t.colorterm == "24bit" || xterm_with_direct_color(t.xterm_version))
        return ColorDepth::Direct;
    return few ? ColorDepth::Palette16 : ColorDepth::Direct;
}

std::optional<int> terminfo_colors(std::string_view entry) {
    constexpr std::size_t kHeader = 12;
    if (entry.size() < kHeader) return std::nullopt;
    const int magic = little_endian(entry, 0, 2);
    std::size_t width;
    if (magic == 0432) width = 2;
    else if (magic == 01036) width = 4;
    else return std::nullopt;
    const int names = little_endian(entry, 2, 2), bools = little_endian(entry, 4, 2),
              numbers = little_endian(entry, 6, 2);
    if (names < 0 || bools < 0 || numbers < 0) return std::nullopt;
    if (static_cast<std::size_t>(numbers) <= kColorsNumber) return std::nullopt;
    std::size_t at = kHeader + static_cast<std::size_t>(names) + static_cast<std::size_t>(bools);
    at += at % 2;  // numbers start on an even byte
    at += kColorsNumber * width;
    if (at + width > entry.size()) return std::nullopt;
    const int colors = little_endian(entry, at, width);
    if (colors < 0) return std::nullopt;  // absent or cancelled
    return colors;
}

std::vector<std::string> terminfo_directories(const char* terminfo, const char* home,
                                              const char* terminfo_dirs) {
    std::vector<std::string> dirs;
    if (terminfo && *terminfo) dirs.emplace_back(terminfo);
    if (home && *home) dirs.push_back(std::string(home) + "/.terminfo");
    const auto add_system = [&] {
        for (const char* d : kSystemTerminfo) dirs.emplace_back(d);
    };
    bool system_added = false;
    if (terminfo_dirs && *terminfo_dirs) {
        std::string_view rest = terminfo_dirs;
        for (;;) {
            const auto colon = rest.find(':');
            const std::string_view part = rest.substr(0, colon);
            if (part.empty() && !system_added) {
                add_system();
                system_added = true;
            } else if (!part.empty()) {
                dirs.emplace_back(part);
            }
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    if (!system_added) add_system();
    return dirs;
}

std::optional<std::string> read_terminfo_entry(std::string_view term,
                                               std::span<const std::string> directories) {
    // A name is one path element: nothing that could climb out of the directory.
    if (term.empty() || term[0] == '.' || term.find('/') != std::string_view::npos ||
        term.find('\0') != std::string_view::npos)
        return std::nullopt;
    const std::string name(term);
    static constexpr char kHex[] = "0123456789abcdef";
    const auto first = static_cast<unsigned char>(name[0]);
    const std::string hex{kHex[first >> 4], kHex[first & 15]};
    for (const std::string& dir : directories) {
        for (const std::string& sub : {std::string(1, name[0]), hex}) {
            std::ifstream in(dir + "/" + sub + "/" + name, std::ios::binary);
            if (!in) continue;
            std::string bytes(static_cast<std::size_t>(kMaxEntry), '\0');
            in.read(bytes.data(), kMaxEntry);
            bytes.resize(static_cast<std::size_t>(in.gcount()));
            return bytes;
        }
    }
    return std::nullopt;
}

TerminalIdentity TerminalIdentity::from_environment() {
    TerminalIdentity t;
    t.term = env_string("TERM");
    t.in_screen = env("STY") != nullptr;
    t.in_tmux = env("TMUX") != nullptr;
    t.term_program = env_string("TERM_PROGRAM");
    t.term_program_version = env_string("TERM_PROGRAM_VERSION");
    t.colorterm = env_string("COLORTERM");
    t.xterm_version = env_string("XTERM_VERSION");
    const auto dirs = terminfo_directories(env("TERMINFO"), env("HOME"), env("TERMINFO_DIRS"));
    if (const auto entry = read_terminfo_entry(t.term, dirs)) t.terminfo_colors = term::terminfo_colors(*entry);
    return t;
}

}  // namespace moverdeck::term
