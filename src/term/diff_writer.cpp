#include "moverdeck/term/diff_writer.hpp"

#include <cstring>
#include <type_traits>

#include <cstdlib>
#include <optional>

#include "utf8.hpp"

namespace moverdeck::term {
namespace {

void append_number(std::string& out, unsigned n) {
    char digits[10];
    int len = 0;
    do {
        digits[len++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0);
    while (len > 0) out.push_back(digits[--len]);
}

// Appends ";"-separated SGR parameters for one colour (base 38 for text, 48 for background).
void append_color(std::string& out, const Color& c, unsigned base) {
    if (!out.empty() && out.back() != '[') out.push_back(';');
    switch (c.kind) {
        case Color::Kind::Default:
            append_number(out, base + 1);  // 39 / 49
            break;
        case Color::Kind::Indexed:
            append_number(out, base);
            out += ";5;";
            append_number(out, c.index);
            break;
        case Color::Kind::Rgb:
            // The semicolon form: some emulators misread the colon form's empty field.
            append_number(out, base);
            out += ";2;";
            append_number(out, c.r);
            out.push_back(';');
            append_number(out, c.g);
            out.push_back(';');
            append_number(out, c.b);
            break;
    }
}

// The modifiers this writer draws. Other bits a cell may carry are not part of what the
// screen shows: comparing or writing them could only produce an SGR with nothing in it,
// which terminals read as a full reset.
constexpr std::uint8_t kDrawnModifiers = kBold | kUnderlined;

void append_param(std::string& out, unsigned n) {
    if (out.back() != '[') out.push_back(';');
    append_number(out, n);
}

// `ch` when the terminal draws it in exactly one cell, else U+FFFD.
char32_t narrow_or_replacement(char32_t ch) {
    return is_scalar_value(ch) && char_width(ch) == 1 ? ch : U'\uFFFD';
}

class FrameWriter {
public:
    FrameWriter(std::string& out, const RenderOptions& options) : out_(out), options_(options) {}

    // Draws the cells of `next` that differ from `prev` (a blank screen when null).
    void draw(const Buffer* prev, const Buffer& next) {
        const std::uint16_t w = next.width();
        static const Cell blank{};
        for (std::uint16_t y = 0; y < next.height(); ++y) {
            // Most lines of a frame are those of the last one: a line equal byte for byte
            // needs no look at its cells. Equal bytes mean equal cells: a cell has no padding.
            static_assert(std::has_unique_object_representations_v<Cell>);
            if (prev && w > 0 && std::memcmp(&prev->at(0, y), &next.at(0, y), sizeof(Cell) * w) == 0) continue;
            for (std::uint16_t x = 0; x < w; ++x) {
                const Cell& cell = next.at(x, y);
                if (same(prev ? prev->at(x, y) : blank, cell)) continue;
                if (cell.width == 0 && x > 0 && next.at(x - 1, y).width == 2) continue;
                draw_cell(x, y, w, next, cell);
            }
        }
        if (style_ && *style_ != CellStyle{}) out_ += "\x1b[0m";
    }

private:
    bool same(const Cell& a, const Cell& b) const {
        // The marks element by element: most cells have none, and comparing the array as a
        // whole costs a library call per cell.
        static_assert(Cell::kMaxMarks == 3);
        if (a.ch != b.ch || a.width != b.width || a.marks[0] != b.marks[0] || a.marks[1] != b.marks[1] ||
            a.marks[2] != b.marks[2] ||
            ((a.style.modifiers ^ b.style.modifiers) & kDrawnModifiers) != 0)
            return false;
        return options_.no_color || (a.style.fg == b.style.fg && a.style.bg == b.style.bg);
    }

    void draw_cell(std::uint16_t x, std::uint16_t y, std::uint16_t w, const Buffer& next,
                   const Cell& cell) {
        // The buffer's invariants are trusted no further than the terminal can be hurt: a
        // cell the terminal would draw at another width, as a control or as no character at
        // all goes out as a blank or U+FFFD, so the cursor stays where this writer believes.
        char32_t ch = cell.ch;
        int width = cell.width;
        bool pad = false;  // a broken wide cell: one narrow character, then a blank
        if (width == 2) {
            if (x + 1 >= w || next.at(x + 1, y).width != 0) {
                ch = U' ';
                width = 1;
            } else if (!is_scalar_value(ch) || char_width(ch) != 2) {
                ch = narrow_or_replacement(ch);
                pad = true;
            }
        } else {
            width = 1;
            ch = cell.width == 0 ? U' ' : narrow_or_replacement(ch);
        }
        move_to(x, y);
        set_style(cell.style);
        append_utf8(out_, ch);
        // Marks go out only over the cell's own base character, and only those the terminal
        // joins to it: anything else would take a cell of its own.
        bool marked = false;
        if (ch == cell.ch && !pad)
            for (const char32_t m : cell.marks) {
                if (m == 0) break;
                if (!is_scalar_value(m) || !is_combining(m)) continue;
                append_utf8(out_, m);
                marked = true;
            }
        if (pad) out_.push_back(' ');
        const unsigned after = x + static_cast<unsigned>(width);
        // In the last column the terminal's wrap is pending: where the cursor is depends on
        // the terminal, so the next cell moves explicitly. So it does after a mark: a
        // terminal whose tables predate the mark may have given it a cell of its own.
        if (after >= w || marked) cursor_.reset();
        else cursor_ = Pos{static_cast<std::uint16_t>(after), y};
    }

    void move_to(std::uint16_t x, std::uint16_t y) {
        if (cursor_ && cursor_->y == y && cursor_->x == x) return;
        if (cursor_ && cursor_->y == y && cursor_->x < x) {
            out_ += "\x1b[";
            if (x - cursor_->x > 1) append_number(out_, static_cast<unsigned>(x - cursor_->x));
            out_.push_back('C');
        } else if (x == 0 && y == 0) {
            out_ += "\x1b[H";
        } else {
            out_ += "\x1b[";
            append_number(out_, y + 1u);
            out_.push_back(';');
            append_number(out_, x + 1u);
            out_.push_back('H');
        }
        cursor_ = Pos{x, y};
    }

    void set_style(CellStyle target) {
        if (options_.no_color) {
            target.fg = target.bg = Color{};
        } else if (!options_.colors.empty()) {
            target.fg = options_.colors.fg(target.fg);
            target.bg = options_.colors.bg(target.bg);
        }
        target.modifiers &= kDrawnModifiers;
        if (style_ && *style_ == target) return;
        std::string params = "\x1b[";
        if (!style_) {
            // Unknown terminal state: start from a reset and set everything that is not default.
            params += "0";
            if (target.modifiers & kBold) append_param(params, 1);
            if (target.modifiers & kUnderlined) append_param(params, 4);
            if (target.fg != Color{}) append_color(params, target.fg, 38);
            if (target.bg != Color{}) append_color(params, target.bg, 48);
        } else {
            const CellStyle& cur = *style_;
            const std::uint8_t removed = cur.modifiers & ~target.modifiers;
            const std::uint8_t added = target.modifiers & ~cur.modifiers;
            // 22 and 24 switch one attribute off each; 21 would mean double underline.
            if (removed & kBold) append_param(params, 22);
            if (removed & kUnderlined) append_param(params, 24);
            if (added & kBold) append_param(params, 1);
            if (added & kUnderlined) append_param(params, 4);
            if (target.fg != cur.fg) append_color(params, target.fg, 38);
            if (target.bg != cur.bg) append_color(params, target.bg, 48);
        }
        out_ += params;
        out_.push_back('m');
        style_ = target;
    }

    struct Pos {
        std::uint16_t x, y;
    };
    std::string& out_;
    const RenderOptions& options_;
    std::optional<Pos> cursor_;          // unknown at the start of a frame
    std::optional<CellStyle> style_;     // unknown at the start of a frame
};

}  // namespace

RenderOptions RenderOptions::from_environment() {
    const char* v = std::getenv("NO_COLOR");
    RenderOptions options;
    options.no_color = v != nullptr && *v != '\0';
    return options;
}

void write_diff(const Buffer& prev, const Buffer& next, std::string& out,
                const RenderOptions& options) {
    if (prev.width() != next.width() || prev.height() != next.height()) {
        write_full(next, out, options);
        return;
    }
    FrameWriter(out, options).draw(&prev, next);
}

void write_full(const Buffer& next, std::string& out, const RenderOptions& options) {
    // Reset first: erasing paints the current background into every cell.
    out += "\x1b[0m\x1b[2J";
    FrameWriter writer(out, options);
    writer.draw(nullptr, next);
}

}  // namespace moverdeck::term
