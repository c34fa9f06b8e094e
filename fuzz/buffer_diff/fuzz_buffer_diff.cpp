// Text drawn into two frames, then the bytes that turn the first frame's screen into the
// second's. A real terminal emulator (libvterm) is the judge: fed a full draw of the first
// frame and then the diff, it must show what a full draw of the second frame shows, and every
// plain ASCII cell must show the character and style the frame holds.
// Input: width, height, flags, then drawing operations (see `draw`).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "fuzz_check.hpp"
#include "moverdeck/term/buffer.hpp"
#include "moverdeck/term/diff_writer.hpp"
#include "moverdeck/term/utf8.hpp"
#include "moverdeck/test/screen_model.hpp"

namespace {

using namespace moverdeck;
using term::Buffer;
using term::Color;
using term::RenderOptions;
using term::Style;

class Input {
public:
    explicit Input(std::string_view bytes) : bytes_(bytes) {}
    bool empty() const { return bytes_.empty(); }
    std::uint8_t byte() {
        if (bytes_.empty()) return 0;
        const auto b = static_cast<std::uint8_t>(bytes_.front());
        bytes_.remove_prefix(1);
        return b;
    }
    std::string_view take(std::size_t n) {
        const auto piece = bytes_.substr(0, n);
        bytes_.remove_prefix(piece.size());
        return piece;
    }

private:
    std::string_view bytes_;
};

Color color(Input& in) {
    const std::uint8_t kind = in.byte();
    switch (kind % 3) {
    case 0: return Color::reset();
    case 1: return Color::indexed(in.byte());
    default: return Color::rgb(in.byte(), in.byte(), in.byte());
    }
}

Style style(Input& in) {
    const std::uint8_t which = in.byte();
    Style s;
    if (which & 1) s.with_fg(color(in));
    if (which & 2) s.with_bg(color(in));
    // Every modifier bit, drawn or not: the writer must not trip over bits it does not draw.
    if (which & 4) s.add_modifiers = in.byte();
    return s;
}

// One operation on one of the two frames: draw a string (raw UTF-8 from the input, or text
// assembled from characters that matter on this screen), or restyle a rectangle.
void draw(Input& in, Buffer& frame) {
    static const std::string_view kPieces[] = {
        "a", " ", "Z", "~", "\xc3\xa9", "\xe4\xb8\xad", "\xe2\x94\x80", "\xe2\x97\x8f", "\xf0\x9f\x93\x88",
        "\x1b", "\x7f", "\xc2\x9b", "\xff", "\xe2\x96\xb2", "1.23", "\xe6\x97\xa5",
        "\xcc\x81",          // U+0301, a combining mark
        "\xe1\x85\xa1",     // U+1161, a Hangul vowel drawn over the syllable before it
        "\xe2\x80\x8d",     // U+200D, a joiner: not drawn
        "\xef\xb8\x8f"};    // U+FE0F, a variation selector: not drawn
    const std::uint8_t op = in.byte();
    const auto x = static_cast<std::uint16_t>(in.byte() % (frame.width() + 1));
    const auto y = static_cast<std::uint16_t>(in.byte() % frame.height());
    const Style s = style(in);
    if ((op & 3) == 3) {
        const auto w = static_cast<std::uint16_t>(in.byte() % (frame.width() + 2));
        const auto h = static_cast<std::uint16_t>(in.byte() % (frame.height() + 2));
        frame.set_style(term::Rect{x, y, w, h}, s);
        return;
    }
    const std::uint32_t max_x = in.byte() % (frame.width() + 3u);
    std::string text;
    const std::size_t length = in.byte() % 24;
    if (op & 4) {
        text = in.take(length);
    } else {
        for (std::size_t i = 0; i < length; ++i) text += kPieces[in.byte() % std::size(kPieces)];
    }
    frame.set_string(x, y, text, s, max_x);
}

test::Color as_seen(const Color& c) {
    switch (c.kind) {
    case Color::Kind::Default: return test::Color::reset();
    case Color::Kind::Indexed: return test::Color::indexed(c.index);
    case Color::Kind::Rgb: return test::Color::rgb(c.r, c.g, c.b);
    }
    return {};
}

std::string where(int r, int c, const test::ScreenModel& want, const test::ScreenModel& got,
                  const std::string& bytes) {
    std::string escaped;
    for (unsigned char ch : bytes) {
        if (ch < 0x20 || ch == 0x7f) {
            static const char hex[] = "0123456789abcdef";
            escaped += "\\x";
            escaped += hex[ch >> 4];
            escaped += hex[ch & 15];
        } else {
            escaped += static_cast<char>(ch);
        }
    }
    return "cell " + std::to_string(r) + "," + std::to_string(c) + "\nwant:\n" + want.dump() +
           "got:\n" + got.dump() + "diff: " + escaped;
}

// How many cells the emulator gives `ch`. Where its tables are older than ours (emoji made
// wide since), no writer can keep both cursors together: such frames are not judged. A
// character it draws wider than we do is a fault of ours (a terminal would do the same).
int emulator_width(char32_t ch) {
    static std::unordered_map<char32_t, int> known;
    if (auto it = known.find(ch); it != known.end()) return it->second;
    test::ScreenModel probe(1, 8);
    std::string bytes = "\x1b[1;3H";
    term::append_utf8(bytes, ch);
    probe.feed(bytes);
    const int width = probe.cursor().col - 2;
    known.emplace(ch, width);
    return width;
}

bool emulator_agrees(const Buffer& frame) {
    for (std::uint16_t y = 0; y < frame.height(); ++y) {
        for (std::uint16_t x = 0; x < frame.width(); ++x) {
            const term::Cell& cell = frame.at(x, y);
            if (cell.width == 0 || !term::is_scalar_value(cell.ch)) continue;
            if (term::char_width(cell.ch) != cell.width) continue;  // the writer draws U+FFFD
            if (emulator_width(cell.ch) < cell.width) return false;
            for (char32_t mark : cell.marks) {
                if (mark != 0 && emulator_width(mark) != 0) return false;  // not a mark to it
            }
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(std::string_view(reinterpret_cast<const char*>(data), size));
    const auto width = static_cast<std::uint16_t>(1 + in.byte() % 24);
    const auto height = static_cast<std::uint16_t>(1 + in.byte() % 6);
    const std::uint8_t flags = in.byte();
    RenderOptions options;
    options.no_color = (flags & 1) != 0;

    Buffer first(width, height);
    Buffer second(width, height);
    bool copied = (flags & 2) == 0;  // the second frame starts as the first, as frames do
    while (!in.empty()) {
        const std::uint8_t target = in.byte();
        if (copied && (target & 0x80)) {
            second = first;
            copied = false;
        }
        draw(in, (target & 1) ? second : first);
    }
    if (copied) second = first;
    if (!emulator_agrees(first) || !emulator_agrees(second)) return 0;

    std::string full_first, full_second, diff, none;
    term::write_full(first, full_first, options);
    term::write_full(second, full_second, options);
    term::write_diff(first, second, diff, options);
    term::write_diff(second, second, none, options);
    FUZZ_CHECK(none.empty(), "a diff between equal frames writes something");

    test::ScreenModel want(height, width);
    want.feed(full_second);
    test::ScreenModel got(height, width);
    got.feed(full_first);
    got.feed(diff);
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            const test::CellInfo a = want.cell(r, c), b = got.cell(r, c);
            // libvterm keeps a stale pen on the right half of a wide character; the terminal
            // paints that half with the left half's style, which is compared.
            if (a.width == 0 && b.width == 0) continue;
            FUZZ_CHECK(a.text == b.text && a.width == b.width && a.fg == b.fg && a.bg == b.bg &&
                           a.bold == b.bold && a.underline == b.underline,
                       where(r, c, want, got, diff));

            const term::Cell& cell = second.at(static_cast<std::uint16_t>(c), static_cast<std::uint16_t>(r));
            if (cell.ch < 0x20 || cell.ch >= 0x7f || cell.width != 1) continue;
            FUZZ_CHECK(b.text == cell.text(), where(r, c, want, got, diff));
            FUZZ_CHECK(b.bold == ((cell.style.modifiers & term::kBold) != 0) &&
                           b.underline == ((cell.style.modifiers & term::kUnderlined) != 0),
                       where(r, c, want, got, diff));
            if (!options.no_color) {
                FUZZ_CHECK(b.fg == as_seen(cell.style.fg) && b.bg == as_seen(cell.style.bg),
                           where(r, c, want, got, diff));
            }
        }
    }
    return 0;
}
