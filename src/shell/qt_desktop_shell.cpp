#include "shell/qt_desktop_shell.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QString>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <nlohmann/json.hpp>

#include <utility>

#include "shell/page_bridge.hpp"
#include "shell/tray.hpp"

namespace corvane::shell {

void QtDesktopShell::emit(const std::string& event, const nlohmann::json& payload) {
  std::string text = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (event == "tool-called") {
    queue_call(std::move(text));
  } else {
    bridge_->send_event(event, std::move(text));
  }
}

// An assistant may call a tool a thousand times a second: each call only
// joins the queue, and the UI thread wakes once per batch.
void QtDesktopShell::queue_call(std::string payload_json) {
  {
    std::lock_guard lock(calls_mutex_);
    calls_.push_back(std::move(payload_json));
    if (calls_.size() > kBatchLimit) calls_.pop_front();
    if (flush_scheduled_) return;
    flush_scheduled_ = true;
  }
  QMetaObject::invokeMethod(
      bridge_, [this] { schedule_flush(); }, Qt::QueuedConnection);
}

void QtDesktopShell::schedule_flush() {
  const bool shown = window_ && window_->isVisible() && !window_->isMinimized();
  const auto interval = shown ? kShownBatchInterval : kHiddenBatchInterval;
  const auto wait = last_flush_ + interval - std::chrono::steady_clock::now();
  if (wait <= std::chrono::steady_clock::duration::zero()) {
    flush_calls();
    return;
  }
  // Rounded up: never sooner than the interval allows.
  const auto delay = std::chrono::ceil<std::chrono::milliseconds>(wait);
  QTimer::singleShot(delay, Qt::PreciseTimer, bridge_, [this] { flush_calls(); });
}

void QtDesktopShell::flush_calls() {
  std::deque<std::string> calls;
  {
    std::lock_guard lock(calls_mutex_);
    calls.swap(calls_);
    flush_scheduled_ = false;
  }
  last_flush_ = std::chrono::steady_clock::now();
  if (calls.empty()) return;
  std::string batch = "[";
  for (const std::string& call : calls) {
    if (batch.size() > 1) batch += ',';
    batch += call;
  }
  batch += ']';
  bridge_->send_batch(QStringLiteral("tool-called"), QString::fromStdString(batch));
}

void QtDesktopShell::set_tray_tooltip(const std::string& text) {
  const QString tooltip = QString::fromStdString(text);
  if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
    if (tray_) tray_->set_tooltip(tooltip);
    return;
  }

  std::unique_lock lock(mutex_);
  if (ended_) return;
  // Posted changes run in order: the one posted here has been applied once
  // the count of applied changes reaches its number.
  const unsigned long long ticket = ++posted_;
  QMetaObject::invokeMethod(
      bridge_,
      [this, tooltip] {
        if (tray_) tray_->set_tooltip(tooltip);
        std::lock_guard applied(mutex_);
        ++applied_;
        changed_.notify_all();
      },
      Qt::QueuedConnection);
  changed_.wait(lock, [&] { return ended_ || applied_ >= ticket; });
}

void QtDesktopShell::set_tray(Tray* tray) {
  tray_ = tray;
}

void QtDesktopShell::set_window(const QWidget* window) {
  window_ = window;
}

void QtDesktopShell::loop_ended() {
  std::lock_guard lock(mutex_);
  ended_ = true;
  changed_.notify_all();
}

}  // namespace corvane::shell
