#pragma once
// A private D-Bus session bus for one test, and a minimal desktop panel on it
// that hosts StatusNotifierItems (the tray icons of desktops without XEmbed).

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.hpp"

namespace corvane::testing {

// dbus-daemon on a socket in `folder`, with a configuration of its own: no
// service is ever started on demand. Ended by its process group.
class SessionBus {
 public:
  explicit SessionBus(const std::filesystem::path& folder);

  // The address once the bus accepts connections; nothing when it did not
  // come up.
  const std::optional<std::string>& address() const { return address_; }

 private:
  std::unique_ptr<ChildProcess> daemon_;
  std::optional<std::string> address_;
};

// The org.kde.StatusNotifierWatcher of the bus, with a host registered, as a
// desktop panel provides it; reads and clicks the items that register, each
// through a short run of the panel program.
class StatusNotifierPanel {
 public:
  struct Item {
    std::string service;
    std::string path;
  };
  // What a panel shows of an item.
  struct Shown {
    std::string tooltip_title;
    std::string tooltip_text;
    std::vector<std::string> menu;  // the labels of the menu's entries
  };

  // Starts watching; check ready().
  StatusNotifierPanel(const std::string& program, const std::string& bus_address,
                      const std::filesystem::path& folder);
  bool ready() const { return ready_; }

  // The first item that registered, once it has.
  std::optional<Item> wait_for_item(std::chrono::milliseconds timeout);

  std::optional<Shown> show(const Item& item);
  // A left click on the item.
  bool activate(const Item& item);
  // Opens the item's menu and chooses the entry labelled `label`.
  bool choose(const Item& item, const std::string& label);

 private:
  std::optional<std::string> run(std::vector<std::string> words);
  std::vector<std::string> lines();

  std::string program_;
  std::vector<std::string> environment_;
  std::filesystem::path output_;
  std::unique_ptr<ChildProcess> watcher_;
  bool ready_ = false;
};

}  // namespace corvane::testing
