/*
 * Keeps a picture of what a terminal would show after the bytes fed so far, for tests to query.
 * Each byte goes to two libvterm instances: one with a full screen, which supplies cells, cursor,
 * size, replies, alternate screen and mouse tracking, and one used as a bare parser, which records
 * the private modes as the program sent them. Callbacks store what they learn in Impl, and the
 * query methods read either that or libvterm's own state.
 */
#include "moverdeck/test/screen_model.hpp"

#include <vterm.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <sstream>

#include "moverdeck/term/utf8.hpp"

namespace moverdeck::test {
namespace {

// The indexed test comes before the RGB reading because both share a union, and the type flag says
// which member is valid.
Color convert(const VTermColor& c, bool is_fg) {
    // The default flags must be tested first: a default colour also reads as RGB.
    if (is_fg ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return Color{};
    if (VTERM_COLOR_IS_INDEXED(&c)) return Color::indexed(c.indexed.idx);
    return Color::rgb(c.rgb.red, c.rgb.green, c.rgb.blue);
}

// Per-row text and the cell column each byte of it came from.
struct RowText {
    std::string text;
    std::vector<int> column_of_byte;
};

}  // namespace

// The state shared by the callbacks and the queries. libvterm holds this object's address as the
// user pointer, so it must not move while the VTerms exist; ScreenModel therefore keeps it on the
// heap.
struct ScreenModel::Impl {
    VTerm* vt = nullptr;
    VTermScreen* screen = nullptr;
    VTerm* raw = nullptr;  // parser only: the faithful record of private modes
    bool alt = false;
    int mouse = 0;
    std::string replies;
    // The latest value of each mode; mode_log keeps every change in order, repeats included.
    std::map<int, bool> modes;
    std::vector<std::pair<int, bool>> mode_log;

    static int on_settermprop(VTermProp prop, VTermValue* val, void* user) {
        auto* self = static_cast<Impl*>(user);
        if (prop == VTERM_PROP_ALTSCREEN) self->alt = val->boolean != 0;
        if (prop == VTERM_PROP_MOUSE) self->mouse = val->number;
        return 1;
    }
    // Collects what the terminal would send back, such as a cursor position report, until
    // take_replies fetches it.
    static void on_output(const char* s, size_t len, void* user) {
        static_cast<Impl*>(user)->replies.append(s, len);
    }
    // Records only sequences with the "?" leader that end in h (set) or l (reset). One sequence
    // may carry several modes: ESC [ ? 1000 ; 1006 h adds two entries, both on.
    static int on_raw_csi(const char* leader, const long args[], int argcount, const char*,
                          char command, void* user) {
        auto* self = static_cast<Impl*>(user);
        if (!leader || std::string_view(leader) != "?" || (command != 'h' && command != 'l'))
            return 1;
        for (int i = 0; i < argcount; ++i) {
            if (CSI_ARG_IS_MISSING(args[i])) continue;
            // CSI_ARG strips the flag bit that libvterm keeps in the same number.
            const int mode = static_cast<int>(CSI_ARG(args[i]));
            self->modes[mode] = command == 'h';
            self->mode_log.emplace_back(mode, command == 'h');
        }
        return 1;
    }

    // Builds the row as UTF-8, with empty cells as spaces and trailing ones kept. A row outside
    // the screen gives an empty result.
    RowText row(int r) const {
        RowText out;
        int rows = 0, cols = 0;
        vterm_get_size(vt, &rows, &cols);
        if (r < 0 || r >= rows) return out;
        for (int c = 0; c < cols; ++c) {
            VTermScreenCell cell{};
            vterm_screen_get_cell(screen, VTermPos{r, c}, &cell);
            // The right half of a wide character adds no text, as its left half has already
            // supplied it.
            if (cell.chars[0] == static_cast<std::uint32_t>(-1)) continue;  // right half
            if (cell.chars[0] == 0) {
                out.text.push_back(' ');
            } else {
                for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i)
                    term::append_utf8(out.text, cell.chars[i]);
            }
            // resize fills only the new entries, so the bytes just added get column c. For "中x"
            // the map is 0, 0, 0, 2: three bytes from column 0, then x in column 2.
            out.column_of_byte.resize(out.text.size(), c);
        }
        return out;
    }
};

ScreenModel::ScreenModel(int rows, int cols) : impl_(std::make_unique<Impl>()) {
    // libvterm keeps pointers to these: they must outlive every VTerm.
    // Members are set by name: libvterm's callback structs grow between releases, and a
    // positional initialiser would leave the new members to a warning.
    static const VTermScreenCallbacks kScreenCallbacks = [] {
        VTermScreenCallbacks callbacks{};
        callbacks.settermprop = &Impl::on_settermprop;
        return callbacks;
    }();
    static const VTermParserCallbacks kRawCallbacks = [] {
        VTermParserCallbacks callbacks{};
        callbacks.csi = &Impl::on_raw_csi;
        return callbacks;
    }();
    // This order matters: without altscreen enabled ?1049 is ignored, and without the reset
    // the first write crashes.
    impl_->vt = vterm_new(rows, cols);
    vterm_set_utf8(impl_->vt, 1);
    impl_->screen = vterm_obtain_screen(impl_->vt);
    vterm_screen_set_callbacks(impl_->screen, &kScreenCallbacks, impl_.get());
    vterm_screen_enable_altscreen(impl_->screen, 1);
    vterm_screen_reset(impl_->screen, 1);
    vterm_output_set_callback(impl_->vt, &Impl::on_output, impl_.get());

    // No screen or state may be obtained from this instance: libvterm would then install its own
    // parser callbacks in place of these.
    impl_->raw = vterm_new(rows, cols);
    vterm_set_utf8(impl_->raw, 1);
    vterm_parser_set_callbacks(impl_->raw, &kRawCallbacks, impl_.get());
}

// Both terminals are freed while Impl still exists, since impl_ is destroyed only after this body.
// The screen belongs to vt and goes with it.
ScreenModel::~ScreenModel() {
    vterm_free(impl_->raw);
    vterm_free(impl_->vt);
}

// Both parsers keep their state between calls, so an escape sequence may be cut anywhere between
// two reads. They must get the same bytes, or the modes would no longer match the screen.
void ScreenModel::feed(std::string_view bytes) {
    if (bytes.empty()) return;
    vterm_input_write(impl_->vt, bytes.data(), bytes.size());
    vterm_input_write(impl_->raw, bytes.data(), bytes.size());
}

void ScreenModel::resize(int rows, int cols) {
    vterm_set_size(impl_->vt, rows, cols);
    vterm_set_size(impl_->raw, rows, cols);
}

int ScreenModel::rows() const {
    int r = 0, c = 0;
    vterm_get_size(impl_->vt, &r, &c);
    return r;
}

int ScreenModel::cols() const {
    int r = 0, c = 0;
    vterm_get_size(impl_->vt, &r, &c);
    return c;
}

std::string ScreenModel::row_text(int row) const {
    std::string s = impl_->row(row).text;
    // In a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole row is
    // erased. Spaces the program drew at the end are lost too.
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

std::string ScreenModel::text() const {
    std::string out;
    for (int r = 0; r < rows(); ++r) {
        if (r > 0) out.push_back('\n');
        out += row_text(r);
    }
    return out;
}

// Returns the zero-based row and column of the first match, searching from the top. Rows are
// searched one by one, so text that wraps onto the next line is not found. The byte offset is
// mapped to a cell: x in "中x" is at byte 3 but in column 2.
std::optional<std::pair<int, int>> ScreenModel::find(std::string_view needle) const {
    for (int r = 0; r < rows(); ++r) {
        const RowText row = impl_->row(r);
        const auto pos = row.text.find(needle);
        if (pos != std::string::npos) return std::make_pair(r, row.column_of_byte[pos]);
    }
    return std::nullopt;
}

// A position outside the screen gives a default CellInfo.
CellInfo ScreenModel::cell(int row, int col) const {
    CellInfo info;
    if (row < 0 || col < 0 || row >= rows() || col >= cols()) return info;
    VTermScreenCell cell{};
    vterm_screen_get_cell(impl_->screen, VTermPos{row, col}, &cell);
    // The right half of a wide character is reported with width 0 and no text set, which tells it
    // from an empty cell, whose text is a space.
    if (cell.chars[0] == static_cast<std::uint32_t>(-1)) {
        info.width = 0;
    } else if (cell.chars[0] == 0) {
        info.text = " ";
        info.width = cell.width;
    } else {
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i)
            term::append_utf8(info.text, cell.chars[i]);
        info.width = cell.width;
    }
    info.fg = convert(cell.fg, true);
    info.bg = convert(cell.bg, false);
    info.bold = cell.attrs.bold != 0;
    info.underline = cell.attrs.underline != 0;
    info.italic = cell.attrs.italic != 0;
    info.reverse = cell.attrs.reverse != 0;
    return info;
}

CursorPos ScreenModel::cursor() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(impl_->vt), &pos);
    return {pos.row, pos.col};
}

// Mode 25 is the cursor's visibility; a program that never touched it has a visible cursor.
bool ScreenModel::cursor_visible() const { return private_mode(25).value_or(true); }

bool ScreenModel::alt_screen() const { return impl_->alt; }

MouseTracking ScreenModel::mouse_tracking() const {
    switch (impl_->mouse) {
        case VTERM_PROP_MOUSE_CLICK: return MouseTracking::Click;
        case VTERM_PROP_MOUSE_DRAG: return MouseTracking::Drag;
        case VTERM_PROP_MOUSE_MOVE: return MouseTracking::Move;
        default: return MouseTracking::None;
    }
}

// Replays the log, so the last change wins. Switching off any of the three modes returns to X10,
// even if another was set: 1005 on, 1006 on, 1005 off ends as X10, not Sgr.
MouseEncoding ScreenModel::mouse_encoding() const {
    MouseEncoding enc = MouseEncoding::X10;
    for (const auto& [mode, on] : impl_->mode_log) {
        if (mode != 1005 && mode != 1006 && mode != 1015) continue;
        if (!on) enc = MouseEncoding::X10;
        else if (mode == 1005) enc = MouseEncoding::Utf8;
        else if (mode == 1006) enc = MouseEncoding::Sgr;
        else enc = MouseEncoding::Urxvt;
    }
    return enc;
}

// nullopt means the program never mentioned the mode, as distinct from having switched it off.
std::optional<bool> ScreenModel::private_mode(int n) const {
    const auto it = impl_->modes.find(n);
    if (it == impl_->modes.end()) return std::nullopt;
    return it->second;
}

// The reference is to the live log, which grows with later feeds and ends with the model.
const std::vector<std::pair<int, bool>>& ScreenModel::private_mode_log() const {
    return impl_->mode_log;
}

// The exchange leaves the store empty, so each reply is handed out once.
std::string ScreenModel::take_replies() { return std::exchange(impl_->replies, {}); }

std::string ScreenModel::dump() const {
    std::ostringstream os;
    os << "screen " << rows() << "x" << cols() << ":\n";
    for (int r = 0; r < rows(); ++r) {
        // A stream's width holds for one output only, so it is set again for each row.
        os.width(3);
        os << r << "|" << row_text(r) << "\n";
    }
    const auto c = cursor();
    os << "cursor " << c.row << "," << c.col << (cursor_visible() ? " visible" : " hidden")
       << ", alt screen " << (alt_screen() ? "on" : "off") << ", mouse "
       << static_cast<int>(mouse_tracking()) << "\n";
    return os.str();
}

std::string to_string(const Color& c) {
    switch (c.kind) {
        case Color::Kind::Default: return "default";
        case Color::Kind::Indexed: return "indexed(" + std::to_string(c.index) + ")";
        case Color::Kind::Rgb:
            return "rgb(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," +
                   std::to_string(c.b) + ")";
    }
    return "?";
}

void PrintTo(const Color& c, std::ostream* os) { *os << to_string(c); }

void PrintTo(const CellInfo& c, std::ostream* os) {
    *os << "{\"" << c.text << "\" w" << c.width << " fg " << to_string(c.fg) << " bg "
        << to_string(c.bg) << (c.bold ? " bold" : "") << (c.underline ? " underline" : "")
        << (c.italic ? " italic" : "") << (c.reverse ? " reverse" : "") << "}";
}

}  // namespace moverdeck::test
