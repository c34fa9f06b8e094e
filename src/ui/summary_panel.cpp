/*
 * Draws the summary panel: the border with its titles first, then four lines of figures inside it.
 * The figures are computed anew on each call and packed into a byte string, which decides whether
 * the cells kept from an earlier draw can be copied back or the lines must be built again. The
 * titles stay out of that string because the border is drawn every time.
 */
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

// A limit in bytes, not characters: a name whose twelfth byte begins a two-byte character is cut
// to eleven.
constexpr std::size_t kSectorNameBytes = 12;
constexpr std::string_view kSeparator = "  ·  ";

Style fg(term::Color c) { return Style::fg_only(c); }

// The symbol count covers priced rows only, while the arrows count unpriced ones too: 10 priced, 7
// up and 5 down reads "10 symbols" with a flat count of 0.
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
    // The figures hold every sector, so the limit is applied here; leaders and breakers already
    // come shortened.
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

// Everything the four lines are made of, as bytes: equal bytes, equal lines.
void add_bytes(std::string& out, const auto& value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}
// The length goes first so that neighbouring texts cannot run together: without it "AB", "C" and
// "A", "BC" would give the same bytes.
void add_text(std::string& out, std::string_view text) {
    add_bytes(out, text.size());
    out += text;
}
void fingerprint(const state::App& app, const SummaryFigures& fig, std::string& out) {
    // Vectors of different element types are taken to have one size, so vector<int> stands for all
    // three. A field added to SectorAverage, Leader or Breaker leaves this size unchanged and has
    // to be added below by hand.
    static_assert(sizeof(SummaryFigures) == 5 * sizeof(std::size_t) + 3 * sizeof(std::vector<int>),
                  "a figure was added: put it in the fingerprint");
    out.clear();
    add_bytes(out, app.connected);
    for (const std::size_t n : {fig.priced, fig.up, fig.down, fig.flat, fig.breakers}) add_bytes(out, n);
    add_bytes(out, fig.sectors.size());
    for (const auto& s : fig.sectors) {
        add_text(out, s.sector);
        // The exact value counts, not its printed text: going from 3.11 to 3.12 redraws although
        // both read "+3.1%".
        add_bytes(out, s.average);
    }
    add_bytes(out, fig.leaders.size());
    for (const auto& l : fig.leaders) {
        add_text(out, l.sym);
        add_bytes(out, l.dvol);
    }
    add_bytes(out, fig.top_breakers.size());
    // Fields go in one by one, since a whole struct would add the address inside its string view.
    for (const auto& b : fig.top_breakers) {
        add_text(out, b.sym);
        add_bytes(out, b.hodc);
    }
}

// The lines of the last frame and what they were made of: a frame whose figures did not
// change (most frames, when few rows move) copies them back instead of formatting and
// drawing them again. They were drawn on blank lines, as every frame's are.
struct DrawnSummary {
    std::string made_of;
    term::Rect area;  // none yet: empty
    std::vector<term::Cell> cells;
};

void draw_figures(const state::App& app, term::Buffer& buf, term::Rect inner) {
    // Kept per thread between calls, so no lock is needed for them. A fingerprint is never empty,
    // so the first call cannot match the blank one here.
    thread_local DrawnSummary drawn;
    thread_local std::string made_of;
    const SummaryFigures fig = compute_summary(app);
    fingerprint(app, fig, made_of);
    if (made_of == drawn.made_of && inner == drawn.area) {
        buf.copy_in(inner, drawn.cells);
        return;
    }
    term::draw_lines(buf, inner,
                     {status_line(app, fig), sectors_line(fig), leaders_line(fig),
                      breakers_line(fig)});
    // Swapping hands the old string back as scratch space, which the next fingerprint clears
    // before filling.
    drawn.made_of.swap(made_of);
    drawn.area = inner;
    buf.copy_out(inner, drawn.cells);
}

}  // namespace

void render_summary(const state::App& app, term::Buffer& buf, term::Rect area,
                    std::string_view version_text) {
    term::BoxTitles titles;
    titles.top_left = {{" quillmere Scanner ", {}}};
    titles.bottom_right = {{fmt::format(" v{} ", version_text), fg(colors::dark_gray)}};
    const term::Rect inner = term::draw_box(buf, area, titles);
    // An area without an inside ends here, with only the box call made.
    if (inner.empty()) return;

    draw_figures(app, buf, inner);
}

void render_summary(const state::App& app, term::Buffer& buf, term::Rect area) {
    render_summary(app, buf, area, build_info::version_text);
}

}  // namespace moverdeck::ui
