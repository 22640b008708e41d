#pragma once
// DesktopShell for the core: events go to the page and the tooltip to the
// tray icon, both on the UI thread.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

#include "state/desktop_shell.hpp"

class QWidget;

namespace corvane::shell {

class PageBridge;
class Tray;

class QtDesktopShell final : public DesktopShell {
 public:
  // "tool-called" reaches the page in batches, at most one per this long;
  // every other event goes at once, in the order emitted.
  static constexpr std::chrono::milliseconds kShownBatchInterval{16};  // a frame
  static constexpr std::chrono::milliseconds kHiddenBatchInterval{100};
  // The page lists at most this many calls (MAX_LOG_ENTRIES in ui/main.js):
  // a batch keeps only the newest ones.
  static constexpr std::size_t kBatchLimit = 20;

  explicit QtDesktopShell(PageBridge* bridge) : bridge_(bridge) {}

  void emit(const std::string& event, const nlohmann::json& payload) override;
  // Applied on the UI thread; a caller on another thread waits until it has
  // been, unless the event loop has ended.
  void set_tray_tooltip(const std::string& text) override;

  // UI thread only: the tray, once built.
  void set_tray(Tray* tray);
  // UI thread only: the window, whose visibility sets the pace of batches.
  void set_window(const QWidget* window);
  // The event loop has ended: nobody waits for the UI thread any more.
  void loop_ended();

 private:
  void queue_call(std::string payload_json);
  void schedule_flush();  // UI thread
  void flush_calls();     // UI thread

  PageBridge* bridge_;
  Tray* tray_ = nullptr;             // read on the UI thread only
  const QWidget* window_ = nullptr;  // likewise

  std::mutex mutex_;
  std::condition_variable changed_;
  unsigned long long posted_ = 0;   // tooltip changes handed to the UI thread
  unsigned long long applied_ = 0;  // and applied there
  bool ended_ = false;

  std::mutex calls_mutex_;
  std::deque<std::string> calls_;  // "tool-called" payloads not yet sent, oldest first
  bool flush_scheduled_ = false;   // a flush is on its way; later calls join it
  // UI thread only: when the last batch left.
  std::chrono::steady_clock::time_point last_flush_{};
};

}  // namespace corvane::shell
