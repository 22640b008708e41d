#pragma once
// Close codes of a computer's WebSocket that the relay and the app both know,
// from the range RFC 6455 leaves to applications (4000-4999).

#include <cstdint>

namespace corvane {

// A newer link of the same account took this one's place: another computer,
// or another copy of the app, holds the account's token. Reconnecting at once
// would only take the link back from it.
inline constexpr std::uint16_t kCloseReplaced = 4000;

}  // namespace corvane
