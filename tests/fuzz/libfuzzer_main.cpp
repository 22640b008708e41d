// libFuzzer entry; build with clang: see tests/fuzz/README.md.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_targets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
#if defined(CORVANE_FUZZ_CONFIG)
  corvane::fuzz::config_reader(text);
#else
  corvane::fuzz::request_reader(text);
#endif
  return 0;
}
