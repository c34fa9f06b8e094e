#pragma once
#include <cstddef>

#include "moverdeck/state/app.hpp"
#include "moverdeck/term/event.hpp"

namespace moverdeck::app {

// Applies one key to the App's view fields (tab, scroll, search). The caller holds the lock.
// `page_rows` is the number of data rows the table shows. Returns true to quit.
bool handle_key(const term::KeyEvent& key, state::App& app, std::size_t page_rows);

}  // namespace moverdeck::app
