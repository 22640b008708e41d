#include "platform/x11/x_connection.hpp"

#include <mutex>

#include "platform/x11/x_errors.hpp"

namespace corvane::platform::x11 {
namespace {

// A closed Display's address can be handed out again by the next open: keep
// closing and forgetting one connection apart from opening the next.
std::mutex& lifecycle_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

std::unique_ptr<XConnection> XConnection::open(const std::string& display_name) {
  prepare_xlib();
  const std::lock_guard lock(lifecycle_mutex());
  Display* display = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
  if (display == nullptr) return nullptr;
  adopt_connection(display);
  return std::unique_ptr<XConnection>(new XConnection(display));
}

XConnection::~XConnection() {
  const std::lock_guard lock(lifecycle_mutex());
  XCloseDisplay(display_);
  forget_connection(display_);
}

bool XConnection::lost() const {
  return connection_lost(display_);
}

}  // namespace corvane::platform::x11
