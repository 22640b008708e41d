#pragma once
// Displays of an X server: RandR monitors in points equal to pixels, with the
// main monitor's top-left corner as origin.
//
// One connection is kept from call to call, with the capture's shared memory
// on it: opening a connection costs milliseconds, and a server that resets
// when its last client leaves (Xvfb does by default) refuses connections
// for a moment after each close. It is opened again after it is lost.
// Calls may come from any thread; they take turns.

#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/display_source.hpp"
#include "platform/x11/x11_platform.hpp"

namespace corvane::platform::x11 {

class XConnection;

class X11DisplaySource final : public DisplaySource {
 public:
  explicit X11DisplaySource(X11Options options);
  // Starts with a connection already open to the server that `options` names.
  X11DisplaySource(X11Options options, std::unique_ptr<XConnection> connection);
  ~X11DisplaySource() override;

  X11DisplaySource(const X11DisplaySource&) = delete;
  X11DisplaySource& operator=(const X11DisplaySource&) = delete;

  std::variant<std::vector<DisplayInfo>, std::int32_t> list_displays() override;
  std::optional<CapturedImage> capture(const DisplayInfo& display) override;

  // How the captures so far were read.
  struct CaptureCounts {
    std::uint64_t shared_memory = 0;
    std::uint64_t image_request = 0;
  };
  CaptureCounts capture_counts() const;

 private:
  struct Session;

  template <class Work>
  auto on_connection(Work work);

  const X11Options options_;
  mutable std::mutex mutex_;
  std::unique_ptr<Session> session_;
  CaptureCounts counts_;
};

}  // namespace corvane::platform::x11
