#pragma once
// One connection to a wlroots compositor, with the globals the platform uses
// and the outputs as xdg-output describes them. Events are read only inside
// `dispatch_until`, and every wait is bounded, so a compositor that stops
// answering fails a call instead of hanging it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct wl_display;
struct wl_registry;
struct wl_output;
struct wl_seat;
struct wl_shm;
struct zxdg_output_manager_v1;
struct zxdg_output_v1;
struct zwlr_screencopy_manager_v1;
struct zwlr_virtual_pointer_manager_v1;
struct zwp_virtual_keyboard_manager_v1;

namespace corvane::platform::wlroots {

inline constexpr std::chrono::milliseconds kCompositorWait{2000};

struct Output {
  std::uint32_t global_name = 0;  // the registry's name: stable while the output exists
  wl_output* output = nullptr;
  zxdg_output_v1* xdg_output = nullptr;
  std::int32_t x = 0, y = 0;                     // logical position
  std::int32_t width = 0, height = 0;            // logical size
  std::int32_t mode_width = 0, mode_height = 0;  // pixels of the current mode
  bool sideways = false;                         // turned by 90 or 270 degrees

  // Pixels across the output as it is seen.
  std::int32_t pixel_width() const { return sideways ? mode_height : mode_width; }
  bool described = false;  // xdg-output has sent its first done
};

class WaylandConnection {
 public:
  // Connects to the compositor that WAYLAND_DISPLAY names and reads its
  // globals and outputs; nullptr and `why` set when that fails.
  static std::unique_ptr<WaylandConnection> open(std::string& why);
  ~WaylandConnection();

  WaylandConnection(const WaylandConnection&) = delete;
  WaylandConnection& operator=(const WaylandConnection&) = delete;

  // Sends what is queued and reads events until `done` holds; false when it
  // did not within `limit` or the connection is lost. One thread at a time
  // (CompositorLink's lock).
  bool dispatch_until(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = kCompositorWait);
  // Waits until the compositor has handled every request sent so far.
  bool sync(std::chrono::milliseconds limit = kCompositorWait);
  // The compositor is gone or broke the connection; it is not opened again.
  bool lost() const;

  wl_display* display() const { return display_; }
  wl_shm* shm() const { return shm_; }
  wl_seat* seat() const { return seat_; }
  zwlr_screencopy_manager_v1* screencopy() const { return screencopy_; }
  zwlr_virtual_pointer_manager_v1* pointer_manager() const { return pointer_manager_; }
  zwp_virtual_keyboard_manager_v1* keyboard_manager() const { return keyboard_manager_; }
  const std::vector<std::unique_ptr<Output>>& outputs() const { return outputs_; }

  // The registry's events.
  static void on_global_for_listener(void* data, wl_registry* registry, std::uint32_t name,
                                     const char* interface, std::uint32_t version);
  static void on_global_remove_for_listener(void* data, wl_registry* registry, std::uint32_t name);

 private:
  explicit WaylandConnection(wl_display* display) : display_(display) {}
  void describe(Output& output);

  wl_display* display_;
  bool broken_ = false;
  wl_registry* registry_ = nullptr;
  wl_shm* shm_ = nullptr;
  wl_seat* seat_ = nullptr;
  zxdg_output_manager_v1* xdg_output_manager_ = nullptr;
  zwlr_screencopy_manager_v1* screencopy_ = nullptr;
  zwlr_virtual_pointer_manager_v1* pointer_manager_ = nullptr;
  zwp_virtual_keyboard_manager_v1* keyboard_manager_ = nullptr;
  std::vector<std::unique_ptr<Output>> outputs_;
};

}  // namespace corvane::platform::wlroots
