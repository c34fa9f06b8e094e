/*
 * Turns the totals kept by the App's views into the figures the summary panel prints. Sector names
 * and averages are taken over directly, while leaders and breakers arrive as row positions that
 * are looked up in the symbols.
 */
#include "moverdeck/ui/summary_figures.hpp"

namespace moverdeck::ui {

SummaryFigures compute_summary(const state::App& app) {
    const state::SummaryTotals& totals = app.views.summary(app.symbols);
    // Returns the row itself, not a copy, since the sym views stored in the figures must outlive
    // this call.
    const auto row_at = [&](state::RowPosition pos) -> const state::SymbolRow& {
        return (app.symbols.cbegin() + pos)->second;
    };
    SummaryFigures fig;
    fig.priced = totals.priced();
    fig.up = totals.up();
    fig.down = totals.down();
    // Up and down count unpriced rows too, so their sum can pass priced.
    fig.flat = fig.priced > fig.up + fig.down ? fig.priced - (fig.up + fig.down) : 0;
    fig.breakers = totals.breakers();
    fig.sectors.reserve(totals.sectors().size());
    for (const auto& s : totals.sectors()) fig.sectors.push_back({s.name, s.average});
    for (const state::RowPosition pos : totals.leaders()) {
        const state::SymbolRow& row = row_at(pos);
        fig.leaders.push_back({row.sym, row.dvol});
    }
    for (const state::RowPosition pos : totals.top_breakers()) {
        const state::SymbolRow& row = row_at(pos);
        fig.top_breakers.push_back({row.sym, row.hodc});
    }
    return fig;
}

}  // namespace moverdeck::ui
