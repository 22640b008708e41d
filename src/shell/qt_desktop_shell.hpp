#pragma once
// DesktopShell for the core: events go to the page and the tooltip to the
// tray icon, both on the UI thread.

#include <condition_variable>
#include <mutex>
#include <string>

#include "state/desktop_shell.hpp"

namespace corvane::shell {

class PageBridge;
class Tray;

class QtDesktopShell final : public DesktopShell {
 public:
  explicit QtDesktopShell(PageBridge* bridge) : bridge_(bridge) {}

  void emit(const std::string& event, const nlohmann::json& payload) override;
  // Applied on the UI thread; a caller on another thread waits until it has
  // been, unless the event loop has ended.
  void set_tray_tooltip(const std::string& text) override;

  // UI thread only: the tray, once built.
  void set_tray(Tray* tray);
  // The event loop has ended: nobody waits for the UI thread any more.
  void loop_ended();

 private:
  PageBridge* bridge_;
  Tray* tray_ = nullptr;  // read on the UI thread only

  std::mutex mutex_;
  std::condition_variable changed_;
  unsigned long long posted_ = 0;   // tooltip changes handed to the UI thread
  unsigned long long applied_ = 0;  // and applied there
  bool ended_ = false;
};

}  // namespace corvane::shell
