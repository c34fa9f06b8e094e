#include "moverdeck/ui/summary_panel.hpp"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "moverdeck/build_info.hpp"
#include "moverdeck/term/widgets.hpp"
#include "moverdeck/ui/formats.hpp"
#include "moverdeck/ui/summary_figures.hpp"
#include "moverdeck/ui/text_fit.hpp"

namespace moverdeck::ui {
namespace {

using term::Line;
using term::Span;
using term::Style;

constexpr std::size_t kSectorNameBytes = 12;
constexpr std::string_view kSeparator = "  ·  ";

Style fg(term::Color c) { return Style::fg_only(c); }

Line status_line(const state::App& app, const SummaryFigures& fig) {
    return {
        {"●", fg(app.connected ? colors::green : colors::red)},
        {fmt::format(" {}  │  {} symbols  │  ", app.connected ? "Connected" : "Disconnected",
                     fig.priced),
         {}},
        {fmt::format("▲ {}", fig.up), fg(colors::green)},
        {"  ", {}},
        {fmt::format("▼ {}", fig.down), fg(colors::red)},
        {"  ", {}},
        {fmt::format("─ {}", fig.flat), fg(colors::dark_gray)},
    };
}

Line sectors_line(const SummaryFigures& fig) {
    Line line{{"Sectors:  ", fg(colors::dark_gray)}};
    if (fig.sectors.empty()) {
        line.push_back({"no data", fg(colors::dark_gray)});
        return line;
    }
    for (std::size_t i = 0; i < fig.sectors.size() && i < kSummaryTop; ++i) {
        const auto& s = fig.sectors[i];
        if (i > 0) line.push_back({std::string(kSeparator), {}});
        line.push_back({std::string(cut_bytes(s.sector, kSectorNameBytes)) + " ", {}});
        line.push_back({fmt_change(s.average), fg(change_color(s.average))});
    }
    return line;
}

Line leaders_line(const SummaryFigures& fig) {
    Line line{{"$ Leaders:  ", fg(colors::dark_gray)}};
    if (fig.leaders.empty()) {
        line.push_back({"no data", fg(colors::dark_gray)});
        return line;
    }
    for (std::size_t i = 0; i < fig.leaders.size(); ++i) {
        if (i > 0) line.push_back({std::string(kSeparator), {}});
        line.push_back({std::string(fig.leaders[i].sym), fg(colors::white).bold()});
        line.push_back({" " + fmt_dollars(fig.leaders[i].dvol), {}});
    }
    return line;
}

Line breakers_line(const SummaryFigures& fig) {
    Line line{
        {"HOD Breaks:  ", fg(colors::dark_gray)},
        {fmt::format("{} symbols", fig.breakers), {}},
    };
    if (fig.top_breakers.empty()) return line;
    line.push_back({"  ·  Top: ", {}});
    for (std::size_t i = 0; i < fig.top_breakers.size(); ++i) {
        if (i > 0) line.push_back({"  ", {}});
        line.push_back({std::string(fig.top_breakers[i].sym), fg(colors::yellow).bold()});
        line.push_back({fmt::format(" {}x", fig.top_breakers[i].hodc), fg(colors::yellow)});
    }
    return line;
}

}  // namespace

void render_summary(const state::App& app, term::Buffer& buf, term::Rect area,
                    std::string_view version_text) {
    term::BoxTitles titles;
    titles.top_left = {{" quillmere Scanner ", {}}};
    titles.bottom_right = {{fmt::format(" v{} ", version_text), fg(colors::dark_gray)}};
    const term::Rect inner = term::draw_box(buf, area, titles);
    if (inner.empty()) return;

    const SummaryFigures fig = compute_summary(app);
    term::draw_lines(buf, inner,
                     {status_line(app, fig), sectors_line(fig), leaders_line(fig),
                      breakers_line(fig)});
}

void render_summary(const state::App& app, term::Buffer& buf, term::Rect area) {
    render_summary(app, buf, area, build_info::version_text);
}

}  // namespace moverdeck::ui
