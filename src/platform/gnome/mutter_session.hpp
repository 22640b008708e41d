#pragma once
// One mutter remote-desktop session with its linked screen cast: a recorded
// stream per monitor whose frames are kept, and the input devices. Mutter
// ends it when our bus connection closes, or on Stop when it goes away.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "platform/gnome/display_config.hpp"
#include "platform/gnome/frame_stream.hpp"
#include "platform/gnome/mutter_clipboard.hpp"

namespace corvane::platform::gnome {

class BusThread;

struct RecordedMonitor {
  LogicalMonitor monitor;
  std::string stream_path;
  std::unique_ptr<FrameStream> frames;
};

class MutterSession {
 public:
  // `closed` runs (on the bus thread) when mutter ends the session itself.
  static Result<std::unique_ptr<MutterSession>> start(BusThread& bus,
                                                      std::shared_ptr<PipeWireLink> link,
                                                      const std::vector<LogicalMonitor>& monitors,
                                                      std::function<void()> closed);
  ~MutterSession();
  MutterSession(const MutterSession&) = delete;
  MutterSession& operator=(const MutterSession&) = delete;

  std::vector<RecordedMonitor>& monitors() { return monitors_; }
  const std::string& path() const { return path_; }

  // Input, each a call that mutter answers; false when it failed.
  bool move_pointer(const RecordedMonitor& on, double pixel_x, double pixel_y);
  bool button(std::int32_t code, bool pressed);
  bool keysym(std::uint32_t keysym, bool pressed);

  // Input sent before this moment can be lost: the seat's devices are new.
  std::chrono::steady_clock::time_point devices_ready() const { return devices_ready_; }

  MutterClipboard& clipboard() { return *clipboard_; }

 private:
  MutterSession(BusThread& bus, std::string path) : bus_(bus), path_(std::move(path)) {}
  void warm_devices();

  BusThread& bus_;
  std::string path_;
  std::vector<RecordedMonitor> monitors_;
  std::chrono::steady_clock::time_point devices_ready_;
  std::unique_ptr<MutterClipboard> clipboard_;
  unsigned closed_ = 0;
};

}  // namespace corvane::platform::gnome
