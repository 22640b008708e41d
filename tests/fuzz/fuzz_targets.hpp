#pragma once
// Entry points shared by the libFuzzer targets and the fixed-corpus test.
// Each one must return normally for every input; a property violation aborts.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace corvane::fuzz {

void request_reader(std::string_view text);
void config_reader(std::string_view text);

}  // namespace corvane::fuzz
