#include "tools/output_collector.hpp"

#include <algorithm>
#include <utility>

#include "core/json_escape.hpp"
#include "core/utf8.hpp"

namespace corvane::tools {

std::size_t answer_cost(std::string_view character) {
  if (character.size() != 1) return character.size();
  const auto byte = static_cast<unsigned char>(character.front());
  const std::size_t inner = json_text::escaped_size(byte);
  if (inner == 1) return 1;
  // The inner escape is a backslash and ASCII letters or digits, except for
  // the quotation mark, which stays a quotation mark after its backslash.
  return inner + 1 + (byte == '"' || byte == '\\' ? 1 : 0);
}

void OutputCollector::append(std::string_view bytes) {
  if (cut_) {
    dropped_ += bytes.size();
    return;
  }
  if (!pending_.empty()) {
    // Finish the character that the last chunk cut short. At most three bytes
    // wait, so this copy is tiny.
    std::string joined = std::exchange(pending_, {});
    const std::size_t before = joined.size();
    joined.append(bytes.substr(0, std::min<std::size_t>(bytes.size(), 4 - before)));
    if (utf8::incomplete_tail(joined) == joined.size()) {  // still short: a tiny chunk
      pending_ = std::move(joined);
      return;
    }
    // The character spans at least the bytes that waited.
    const std::size_t first = utf8::next_character(joined, 0).length;
    keep(std::string_view(joined).substr(0, first));
    bytes.remove_prefix(first - before);
    if (cut_) {
      dropped_ += bytes.size();
      return;
    }
  }
  const std::size_t tail = utf8::incomplete_tail(bytes);
  keep(bytes.substr(0, bytes.size() - tail));
  if (cut_) {
    dropped_ += tail;
  } else {
    pending_.assign(bytes.substr(bytes.size() - tail));
  }
}

void OutputCollector::keep(std::string_view bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    // Plain printable ASCII costs one byte each: copy such runs whole.
    std::size_t run = at;
    const std::size_t run_end = at + std::min(bytes.size() - at, budget_ - spent_);
    while (run < run_end && json_text::is_plain_ascii(static_cast<unsigned char>(bytes[run])))
      ++run;
    if (run > at) {
      text_.append(bytes.substr(at, run - at));
      spent_ += run - at;
      at = run;
      continue;
    }
    const utf8::Step step = utf8::next_character(bytes, at);
    const std::string_view kept = step.valid ? bytes.substr(at, step.length) : utf8::kReplacement;
    const std::size_t cost = answer_cost(kept);
    if (spent_ + cost > budget_) {
      cut_ = true;
      dropped_ += bytes.size() - at;
      return;
    }
    spent_ += cost;
    text_.append(kept);
    at += step.length;
  }
}

void OutputCollector::finish() {
  if (pending_.empty()) return;
  std::string rest = std::move(pending_);
  pending_.clear();
  if (cut_) {
    dropped_ += rest.size();
    return;
  }
  keep(rest);
}

}  // namespace corvane::tools
