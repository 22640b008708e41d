#pragma once
// What must be settled before the Qt application exists: the web engine's
// command-line switches, the page's URL scheme and the rendering back-end.

#include <string>
#include <vector>

namespace corvane::shell {

// The scheme and host the page is served from: corvane://app/index.html.
inline constexpr const char* kPageScheme = "corvane";
inline constexpr const char* kPageHost = "app";

// CORVANE_ENGINE_LOGS=1 lets the web engine write its own log lines to
// standard error; otherwise it keeps quiet.
inline constexpr const char* kEngineLogsVariable = "CORVANE_ENGINE_LOGS";
bool engine_logs_wanted();

// The switches handed to the web engine. As root the engine's sandbox cannot
// start: then it is switched off, and one line on standard error says so.
std::vector<std::string> engine_switches();

// Two malloc arenas instead of up to eight per core, for this process (call
// before any thread exists) and, through prepare_engine, for the engine's
// helper processes. An arena limit the user set (MALLOC_ARENA_MAX,
// GLIBC_TUNABLES) is kept.
inline constexpr int kMallocArenas = 2;
void limit_malloc_arenas();

// Hands the switches to the engine (after any the user put in
// QTWEBENGINE_CHROMIUM_FLAGS, which the engine would otherwise take instead
// of the application's) and the arena limit to its helpers, registers the
// page's scheme, selects software rendering unless the user chose a
// back-end, and quietens the engine's informational logging. Call before the
// QApplication is created.
void prepare_engine();

// Once the engine has read its switches: programs the application starts
// (the browser of open_url) see the user's own environment again.
void restore_user_environment();

}  // namespace corvane::shell
