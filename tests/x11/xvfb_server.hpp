#pragma once
// A private Xvfb for one test: started on a display number that Xvfb picks
// itself (-displayfd), ended by its pid when the object goes away.

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane::testing {

class XvfbServer {
 public:
  struct Options {
    std::string screen = "1280x800x24";
    // Xvfb's own default: the server resets (and refuses connections for a
    // moment) whenever its last client leaves.
    bool reset_when_idle = false;
    // A display number of our choosing (to come back on the number of a
    // server that was stopped); otherwise Xvfb picks a free one.
    std::optional<int> display_number;
    // Words run before Xvfb's own, e.g. setpriv to run it as another user.
    std::vector<std::string> command_prefix;
  };

  // nullptr when Xvfb is missing or does not come up.
  static std::unique_ptr<XvfbServer> start(const std::string& screen = "1280x800x24");
  static std::unique_ptr<XvfbServer> start(const Options& options);
  // For a test that stops its server and expects its display number to stay
  // dead, or to come back on it: servers that pick their own number take the
  // lowest free one, so a number far above theirs stays free meanwhile.
  static std::unique_ptr<XvfbServer> start_above_the_others();
  ~XvfbServer();

  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  const std::string& display_name() const { return display_name_; }
  int display_number() const;

  // Ends the server now (for tests of a server that goes away).
  void stop();

 private:
  XvfbServer(pid_t pid, std::string display_name)
      : pid_(pid), display_name_(std::move(display_name)) {}

  pid_t pid_;
  std::string display_name_;
};

}  // namespace corvane::testing
