#include "test_window.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "support/eventually.hpp"

namespace corvane::testing {

std::unique_ptr<TestWindow> TestWindow::open(const SwaySession& session, int width, int height,
                                             std::uint32_t rgb, Devices devices) {
  std::unique_ptr<TestWindow> window(new TestWindow());
  char colour[8];
  std::snprintf(colour, sizeof colour, "%06x", rgb);
  window->process_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{CORVANE_TEST_WINDOW, std::to_string(width), std::to_string(height),
                               colour, "corvane-test"},
      session.client_environment(), (window->folder_.path() / "report").string());
  if (!window->process_->started()) return nullptr;
  const auto has = [](const TestWindow& w, const std::string& line) {
    const auto all = w.lines();
    return std::find(all.begin(), all.end(), line) != all.end();
  };
  if (!window->wait_until([&](const TestWindow& w) {
        return has(w, "shown") &&
               (devices == Devices::none || (has(w, "pointer") && has(w, "focus")));
      })) {
    return nullptr;
  }
  // Sway may draw it once before moving it to its place.
  const std::string placed = "\"rect\":{\"x\":100,\"y\":100,\"width\":" + std::to_string(width) +
                             ",\"height\":" + std::to_string(height) + "}";
  const bool in_place = eventually([&] {
    auto tree = session.swaymsg({"-t", "get_tree"});
    if (!tree) return false;
    std::erase_if(*tree, [](char c) { return c == ' ' || c == '\n'; });
    return tree->find(placed) != std::string::npos;
  });
  return in_place ? std::move(window) : nullptr;
}

std::vector<std::string> TestWindow::lines() const {
  std::ifstream report(folder_.path() / "report");
  std::vector<std::string> all;
  std::string line;
  // A line still being written has no line feed yet: it is left for later.
  while (std::getline(report, line)) {
    if (report.eof()) break;
    all.push_back(line);
  }
  return all;
}

std::string TestWindow::report() const {
  std::string all;
  for (const std::string& line : lines()) all += line + "\n";
  return all;
}

bool TestWindow::wait_until(const std::function<bool(const TestWindow&)>& done,
                            std::chrono::milliseconds limit) const {
  return eventually([&] { return done(*this); }, limit);
}

std::vector<SeenButton> TestWindow::buttons() const {
  std::vector<SeenButton> seen;
  for (const std::string& line : lines()) {
    std::istringstream words(line);
    std::string kind;
    SeenButton button;
    int pressed = 0;
    if (words >> kind && kind == "button" &&
        words >> button.code >> pressed >> button.x >> button.y >> button.time) {
      button.pressed = pressed == 1;
      seen.push_back(button);
    }
  }
  return seen;
}

std::vector<std::pair<int, int>> TestWindow::pointer_positions() const {
  std::vector<std::pair<int, int>> seen;
  for (const std::string& line : lines()) {
    std::istringstream words(line);
    std::string kind;
    int x = 0, y = 0;
    if (words >> kind && (kind == "enter" || kind == "motion") && words >> x >> y) {
      seen.emplace_back(x, y);
    }
  }
  return seen;
}

std::u32string TestWindow::typed() const {
  std::u32string text;
  for (const std::string& line : lines()) {
    std::istringstream words(line);
    std::string kind;
    std::uint32_t c = 0;
    if (words >> kind && kind == "key" && words >> std::hex >> c && c != 0) {
      text.push_back(c == U'\r' ? U'\n' : static_cast<char32_t>(c));
    }
  }
  return text;
}

}  // namespace corvane::testing
