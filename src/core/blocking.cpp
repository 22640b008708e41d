#include "core/blocking.hpp"

#include <atomic>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "core/strict_json.hpp"

namespace corvane {

unsigned long long next_task_id() {
  static std::atomic<unsigned long long> counter{0};
  return ++counter;
}

std::string task_failure_text(unsigned long long task_id, const std::exception_ptr& error) {
  std::string text = "task " + std::to_string(task_id);
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return text + " panicked with message " + dump_compact(nlohmann::json(e.what()));
  } catch (...) {
  }
  return text + " panicked";
}

}  // namespace corvane
