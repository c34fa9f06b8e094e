/*
 * Turns a drawn buffer into the Screen a terminal would show, by passing the writer's bytes
 * through an emulator and converting its cells, and builds bordered lines of text.
 */
#include "ui_test_rows.hpp"

#include "moverdeck/term/diff_writer.hpp"
#include "moverdeck/test/screen_model.hpp"
#include "moverdeck/ui/text_fit.hpp"

namespace moverdeck::ui::test {
namespace {

term::Color from_model(const moverdeck::test::Color& c) {
    using Kind = moverdeck::test::Color::Kind;
    switch (c.kind) {
        case Kind::Indexed: return term::Color::indexed(c.index);
        case Kind::Rgb: return term::Color::rgb(c.r, c.g, c.b);
        case Kind::Default: break;
    }
    // Default leaves the switch by its break, so a cell with no colour of its own becomes reset.
    return term::Color::reset();
}

}  // namespace

std::string boxed(std::string_view content, int width) {
    // The width includes both borders, so 10 leaves 8 for the content; it must be at least 2, or
    // the cast makes a negative difference huge.
    return "│" + pad_right(content, static_cast<std::size_t>(width - 2)) + "│";
}

Screen screen_of(const moverdeck::test::ScreenModel& model) {
    Screen screen(model.rows(), model.cols());
    for (int r = 0; r < model.rows(); ++r) {
        for (int c = 0; c < model.cols(); ++c) {
            const auto cell = model.cell(r, c);
            // Any nonzero underline value becomes plain true, so different underline values
            // compare equal.
            screen.at(r, c) = {cell.text,
                               {from_model(cell.fg), from_model(cell.bg), cell.bold, cell.underline != 0}};
        }
    }
    return screen;
}

Screen render_and_see(const term::Buffer& buf) {
    std::string bytes;
    term::write_full(buf, bytes);
    // Rows come first here, and the size must match the buffer's for the cells to line up.
    moverdeck::test::ScreenModel model(buf.height(), buf.width());
    model.feed(bytes);
    return screen_of(model);
}

}  // namespace moverdeck::ui::test
