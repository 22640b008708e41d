#pragma once
// What the display and input sources share: the bus connection, PipeWire and
// the mutter session, which is made again when the monitors change.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "platform/gnome/bus_thread.hpp"
#include "platform/gnome/display_config.hpp"
#include "platform/gnome/frame_stream.hpp"
#include "platform/gnome/gnome_platform.hpp"
#include "platform/gnome/mutter_session.hpp"

namespace corvane::platform::gnome {

class GnomeDesktop {
 public:
  static Result<std::shared_ptr<GnomeDesktop>> connect(const GnomeOptions& options);
  ~GnomeDesktop();
  GnomeDesktop(const GnomeDesktop&) = delete;
  GnomeDesktop& operator=(const GnomeDesktop&) = delete;

  // The session for the current layout, started again when it changed.
  Result<std::shared_ptr<MutterSession>> session();
  Result<std::vector<LogicalMonitor>> monitors();
  // The next session() starts a new one: this one's streams gave no frame.
  void restart_session() { session_lost_ = true; }

  BusThread& bus() { return *bus_; }
  const GnomeOptions& options() const { return options_; }

 private:
  GnomeDesktop() = default;
  // Called with mutex_ held.
  Status refresh();

  GnomeOptions options_;
  std::unique_ptr<BusThread> bus_;
  std::shared_ptr<PipeWireLink> link_;
  unsigned monitors_changed_ = 0;
  std::atomic<bool> layout_stale_{true};
  std::atomic<bool> session_lost_{false};  // mutter closed it
  std::mutex mutex_;
  std::vector<LogicalMonitor> monitors_;
  std::shared_ptr<MutterSession> session_;
};

}  // namespace corvane::platform::gnome
