#pragma once

namespace moverdeck::app {

// The environment variable that keeps the process dumpable, for debugging: "1" keeps it so.
inline constexpr const char* kDumpableVariable = "MOVERDECK_DUMPABLE";

// Unless the variable says otherwise, marks the process not dumpable: no core dump is written
// (the API key lives in its memory for the whole session), no other process of the same user
// may attach a debugger or read its memory or environment, and its /proc files belong to root.
void forbid_dumps_unless_debugging();

}  // namespace moverdeck::app
