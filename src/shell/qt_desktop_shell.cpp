#include "shell/qt_desktop_shell.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QString>
#include <QThread>

#include <nlohmann/json.hpp>

#include "shell/page_bridge.hpp"
#include "shell/tray.hpp"

namespace corvane::shell {

void QtDesktopShell::emit(const std::string& event, const nlohmann::json& payload) {
  bridge_->send_event(event,
                      payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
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

void QtDesktopShell::loop_ended() {
  std::lock_guard lock(mutex_);
  ended_ = true;
  changed_.notify_all();
}

}  // namespace corvane::shell
