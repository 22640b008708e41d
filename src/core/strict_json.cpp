#include "core/strict_json.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace corvane {
namespace {

using json = nlohmann::json;

// Builds the value from the parser's events, like nlohmann's own DOM builder,
// with the depth and duplicate checks made on the way. nlohmann's callback
// parser would do the same checks, but every closing bracket makes it look
// through the whole parent container: n² for an array of n objects, so a
// few hundred KiB of `[{},{},…]` held a thread for seconds. This is linear.
class StrictBuilder final : public nlohmann::json_sax<json> {
 public:
  explicit StrictBuilder(std::initializer_list<std::string_view> unique_keys)
      : unique_keys_(unique_keys) {}

  json& result() { return root_; }
  const std::string& error() const { return error_; }

  bool null() override { return add(nullptr); }
  bool boolean(bool value) override { return add(value); }
  bool number_integer(number_integer_t value) override { return add(value); }
  bool number_unsigned(number_unsigned_t value) override { return add(value); }
  bool number_float(number_float_t value, const string_t&) override { return add(value); }
  bool string(string_t& value) override { return add(std::move(value)); }
  bool binary(binary_t& value) override { return add(std::move(value)); }

  bool start_object(std::size_t) override { return open(json::value_t::object); }
  bool start_array(std::size_t) override { return open(json::value_t::array); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& name) override {
    json& object = *open_.back();
    // Only the named members of the top-level object are guarded; elsewhere
    // the last occurrence wins, as it always has.
    if (open_.size() == 1 && is_guarded(name) && object.contains(name)) {
      return refuse("duplicate field `" + name + "`");
    }
    member_ = &object[name];
    return true;
  }

  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& error) override {
    error_ = error.what();
    return false;
  }

 private:
  bool is_guarded(std::string_view key) const {
    return std::find(unique_keys_.begin(), unique_keys_.end(), key) != unique_keys_.end();
  }

  bool refuse(std::string why) {
    error_ = std::move(why);
    return false;
  }

  // Places a value in the open container (or at the top) and gives its place.
  template <class Value>
  json* place(Value&& value) {
    if (open_.empty()) {
      root_ = json(std::forward<Value>(value));
      return &root_;
    }
    json& container = *open_.back();
    if (container.is_array()) {
      auto& items = container.get_ref<json::array_t&>();
      items.emplace_back(std::forward<Value>(value));
      return &items.back();
    }
    *member_ = json(std::forward<Value>(value));
    return member_;
  }

  // Refused at the first value over the bound: the rest is never built.
  bool count() {
    if (++values_ <= kMaxJsonValues) return true;
    return refuse("more than " + std::to_string(kMaxJsonValues) + " values");
  }

  template <class Value>
  bool add(Value&& value) {
    if (!count()) return false;
    place(std::forward<Value>(value));
    return true;
  }

  // Refused while the parse is still shallow: nothing deep is ever built.
  bool open(json::value_t kind) {
    if (!count()) return false;
    if (open_.size() >= static_cast<std::size_t>(kMaxJsonDepth)) {
      return refuse("nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    }
    // A container's place stays put while it is open: its parent grows only
    // after it has closed.
    open_.push_back(place(kind));
    return true;
  }

  bool close() {
    open_.pop_back();
    return true;
  }

  std::initializer_list<std::string_view> unique_keys_;
  json root_;
  std::vector<json*> open_;
  json* member_ = nullptr;  // the place of the object member being read
  std::size_t values_ = 0;
  std::string error_;
};

}  // namespace

StrictParse parse_strict(std::string_view text,
                         std::initializer_list<std::string_view> unique_keys) {
  // nlohmann skips a UTF-8 byte-order mark; it is not white space, so refuse it.
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") {
    return {std::nullopt, "unexpected byte-order mark"};
  }
  StrictBuilder builder(unique_keys);
  try {
    if (!json::sax_parse(text.begin(), text.end(), &builder)) {
      return {std::nullopt, builder.error()};
    }
  } catch (const std::exception& e) {
    return {std::nullopt, e.what()};
  }
  return {std::move(builder.result()), {}};
}

std::string dump_compact(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace corvane
