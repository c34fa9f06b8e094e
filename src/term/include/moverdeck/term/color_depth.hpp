#pragma once
// How many colours a terminal can show, told from what its environment says about it. No
// question is asked: the answer decides how the first frame is written.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace moverdeck::term {

enum class ColorDepth : std::uint8_t {
    Direct,      // 24-bit colour, as the screen draws it
    Palette256,  // the 256-entry palette; 24-bit colours are misread or approximated
    Palette16,   // the sixteen named colours only
};

// The variables that identify a terminal, and what its terminfo entry says.
struct TerminalIdentity {
    std::string term;                   // TERM
    bool in_screen = false;             // STY set: a GNU screen window
    bool in_tmux = false;               // TMUX set
    std::string term_program;           // TERM_PROGRAM
    std::string term_program_version;   // TERM_PROGRAM_VERSION
    std::string colorterm;              // COLORTERM
    std::string xterm_version;          // XTERM_VERSION, "XTerm(379)"
    std::optional<int> terminfo_colors; // the entry's "colors", where an entry was found

    // From the process environment, reading the compiled terminfo entry of TERM.
    static TerminalIdentity from_environment();
};

// 24-bit colour unless the terminal is known to lack it: GNU screen (before 5; no version
// is told, so every one), rxvt, Apple's Terminal before macOS 26, the Linux console, and a
// terminfo entry with fewer than 256 colours, which also makes any of the first three 16 (the last believed less than a terminal that says
// it draws 24-bit colour: COLORTERM "truecolor" or "24bit", or xterm from patch 331 on, which
// calls itself TERM=xterm, an 8-colour entry). tmux converts for its own terminal and counts
// as 24-bit.
ColorDepth color_depth(const TerminalIdentity& terminal);

// The "colors" number of a compiled terminfo entry (legacy or 32-bit numbers format); none
// when the entry cannot be read or leaves it out.
std::optional<int> terminfo_colors(std::string_view compiled_entry);

// Where terminfo entries are looked for, in order: TERMINFO, ~/.terminfo, TERMINFO_DIRS
// (an empty element standing for the system's places), then the system's places.
std::vector<std::string> terminfo_directories(const char* terminfo, const char* home,
                                              const char* terminfo_dirs);

// The compiled entry of `term` in the first of `directories` that holds one, under its
// first letter ("x/xterm") or that letter's hex code ("78/xterm").
std::optional<std::string> read_terminfo_entry(std::string_view term,
                                               std::span<const std::string> directories);

}  // namespace moverdeck::term
