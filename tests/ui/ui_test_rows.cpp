#include "ui_test_rows.hpp"

#include "moverdeck/ui/text_fit.hpp"

namespace moverdeck::ui::test {

std::string boxed(std::string_view content, int width) {
    return "│" + pad_right(content, static_cast<std::size_t>(width - 2)) + "│";
}

Screen render_and_see(const term::Buffer& buf) { return see(buf); }

}  // namespace moverdeck::ui::test
