#pragma once
#include "moverdeck/state/app.hpp"
#include "moverdeck/term/buffer.hpp"

namespace moverdeck::ui {

// Clears `buf` and draws one whole frame into it: the 6-line summary panel on top, the table
// panel below. The App lock is taken once, after the screen is split, and held across both
// panels so they show the same state; it is released before returning, so the caller writes
// the frame to the terminal without holding it. A poisoned lock (state::PoisonedLock)
// propagates: it is fatal to the caller.
void draw_frame(term::Buffer& buf, state::SharedApp& shared);

}  // namespace moverdeck::ui
