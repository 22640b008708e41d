#include "platform/platform.hpp"

namespace corvane::platform {
namespace {

class NoDisplays final : public DisplaySource {
 public:
  std::variant<std::vector<DisplayInfo>, std::int32_t> list_displays() override {
    return kDisplayListFailed;
  }
  std::optional<CapturedImage> capture(const DisplayInfo&) override { return std::nullopt; }
};

class NoInput final : public InputSource {
 public:
  std::unique_ptr<InputConnection> open() override { return nullptr; }
};

}  // namespace

Platform unavailable_platform() {
  return Platform{std::make_shared<NoDisplays>(), std::make_shared<NoInput>()};
}

}  // namespace corvane::platform
