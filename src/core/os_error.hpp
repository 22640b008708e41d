#pragma once

#include <string>

namespace corvane {

// The system's wording of an errno value followed by " (os error N)".
std::string os_error_text(int error_number);

}  // namespace corvane
