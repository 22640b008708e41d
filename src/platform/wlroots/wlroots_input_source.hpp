#pragma once
// Pointer and keyboard input through a wlroots compositor's virtual pointer
// and virtual keyboard, on the connection shared with the displays; remade
// on a new connection once the compositor has come back.
//
// Wayland lets no client read the pointer: the position and buttons given
// back are the last ones this source set (the pointer starts at the main
// output's centre as far as it knows), not what the user's mouse did since.

#include <memory>

#include "platform/input_source.hpp"

namespace corvane::platform::wlroots {

class CompositorLink;

class WlrootsInputSource final : public InputSource {
 public:
  explicit WlrootsInputSource(std::shared_ptr<CompositorLink> link);
  ~WlrootsInputSource() override;

  WlrootsInputSource(const WlrootsInputSource&) = delete;
  WlrootsInputSource& operator=(const WlrootsInputSource&) = delete;

  // nullptr when the compositor offers no virtual pointer or keyboard.
  std::unique_ptr<InputConnection> open() override;

  struct Devices;

 private:
  std::shared_ptr<CompositorLink> link_;
  std::shared_ptr<Devices> devices_;  // made on the first open, kept while their connection lives
};

}  // namespace corvane::platform::wlroots
