#include "keys.hpp"

#include <algorithm>
#include <string>

#include "moverdeck/state/tab_views.hpp"
#include "moverdeck/term/utf8.hpp"

namespace moverdeck::app {

namespace {

// Removes the last character (all of its bytes) of UTF-8 text.
void pop_utf8(std::string& text) {
    if (text.empty()) return;
    std::size_t i = text.size() - 1;
    while (i > 0 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) --i;
    text.erase(i);
}

void clear_search(state::App& app) {
    app.search_mode = false;
    app.search_query.clear();
    app.scroll = 0;
}

// Largest scroll that still fills the page: the last row sits on the table's last line.
std::size_t bottom_limit(const state::App& app, std::size_t page_rows) {
    const std::size_t total = state::total_rows(app);
    return total < page_rows ? 0 : total - page_rows;
}

std::size_t saturating_add(std::size_t a, std::size_t b) {
    return a > SIZE_MAX - b ? SIZE_MAX : a + b;
}

void scroll_down(state::App& app, std::size_t by, std::size_t page_rows) {
    app.scroll = std::min(saturating_add(app.scroll, by), bottom_limit(app, page_rows));
}

// Moves up from where the table shows rows: a scroll left beyond the bottom limit (the list
// shrank or the window grew) shows only the last row, and counting down from it would make
// the first presses do nothing visible.
void scroll_up(state::App& app, std::size_t by, std::size_t page_rows) {
    const std::size_t from = std::min(app.scroll, bottom_limit(app, page_rows));
    app.scroll = from > by ? from - by : 0;
}

bool handle_search_mode(const term::KeyEvent& key, state::App& app) {
    if (key.code.named == term::NamedKey::None) {
        term::append_utf8(app.search_query, key.code.ch);
        app.scroll = 0;
        return false;
    }
    switch (key.code.named) {
        case term::NamedKey::Backspace:
            pop_utf8(app.search_query);
            app.scroll = 0;
            break;
        case term::NamedKey::Enter:
            app.search_mode = false;
            break;
        case term::NamedKey::Esc:
            clear_search(app);
            break;
        default:
            break;
    }
    return false;
}

// "k" and "j" are the vi spellings of Up and Down.
term::NamedKey navigation_key(const term::KeyEvent& key) {
    if (key.code.named != term::NamedKey::None) return key.code.named;
    if (key.code.ch == U'k') return term::NamedKey::Up;
    if (key.code.ch == U'j') return term::NamedKey::Down;
    return term::NamedKey::None;
}

bool handle_normal_mode(const term::KeyEvent& key, state::App& app, std::size_t page_rows) {
    switch (navigation_key(key)) {
        case term::NamedKey::Up:
            scroll_up(app, 1, page_rows);
            return false;
        case term::NamedKey::Down:
            scroll_down(app, 1, page_rows);
            return false;
        case term::NamedKey::PageUp:
            scroll_up(app, page_rows, page_rows);
            return false;
        case term::NamedKey::PageDown:
            scroll_down(app, page_rows, page_rows);
            return false;
        case term::NamedKey::Esc:
            clear_search(app);
            return false;
        case term::NamedKey::None:
            break;  // a character
        default:
            return false;
    }
    const char32_t c = key.code.ch;
    switch (c) {
        case U'q':
            return true;
        case U'c':
            return (key.modifiers & term::kCtrl) != 0;
        case U'1': case U'2': case U'3': case U'4': case U'5':
        case U'6': case U'7': case U'8': case U'9':
            app.active_tab = static_cast<std::size_t>(c - U'1');
            app.scroll = 0;
            return false;
        case U'/':
            app.search_mode = true;
            app.search_query.clear();
            app.scroll = 0;
            return false;
        default:
            return false;
    }
}

}  // namespace

bool handle_key(const term::KeyEvent& key, state::App& app, std::size_t page_rows) {
    return app.search_mode ? handle_search_mode(key, app) : handle_normal_mode(key, app, page_rows);
}

}  // namespace moverdeck::app
