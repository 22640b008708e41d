#pragma once
// The clipboard through a mutter remote-desktop session: text that the
// keymap cannot type is offered as the clipboard's content and pasted, and
// what the clipboard held before is offered again afterwards.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace corvane::platform::gnome {

class BusThread;

class MutterClipboard {
 public:
  MutterClipboard(BusThread& bus, std::string session_path);
  ~MutterClipboard();
  MutterClipboard(const MutterClipboard&) = delete;
  MutterClipboard& operator=(const MutterClipboard&) = delete;

  // Offers `text`, runs `paste` (the key strokes that make the focused
  // client read it), waits for the client's read and restores the content
  // that was there before.
  Status paste(const std::string& text, const std::function<bool()>& paste_keys);

 private:
  using Contents = std::map<std::string, std::string>;  // by MIME type

  Status enable();
  Contents read_current();
  Status offer(Contents contents);
  void answer_transfer(const std::string& mime_type, std::uint32_t serial);

  BusThread& bus_;
  const std::string path_;
  unsigned owner_changed_ = 0;
  unsigned transfer_ = 0;

  std::mutex mutex_;
  std::condition_variable transferred_;
  std::vector<std::string> foreign_types_;  // offered by another owner
  bool owned_ = false;                      // the selection is this session's
  Contents offered_;
  std::uint64_t transfers_ = 0;
};

}  // namespace corvane::platform::gnome
