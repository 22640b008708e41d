#include "config/config_store.hpp"

#include <sys/stat.h>
#include <filesystem>

#include "core/fs_util.hpp"

namespace corvane::config {
namespace {

constexpr std::size_t kMaxConfigBytes = std::size_t{1} << 20;

}  // namespace

std::string config_path() {
  std::filesystem::path base;
  if (auto home = fs::home_dir()) {
    base = *home;
  } else {
    std::error_code ec;
    base = std::filesystem::current_path(ec);
    if (ec) base = ".";
  }
  return (base / ".corvane" / "app-config.json").string();
}

Result<std::optional<AppConfig>> load_config() {
  const std::string path = config_path();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::optional<AppConfig>{};
  // The file is a few hundred bytes; anything that is not a small regular
  // file is not ours and must not hang the start.
  auto text = fs::read_regular_file(path, kMaxConfigBytes);
  if (!text) return Error{text.error()};
  auto parsed = parse_app_config(text.value());
  if (!parsed) return Error{parsed.error()};
  return std::optional<AppConfig>(std::move(parsed).value());
}

Status save_config(const AppConfig& config) {
  const std::string path = config_path();
  if (auto parent = fs::parent_of(path)) {
    if (auto made = fs::create_dir_all(*parent, 0700); !made) return made;
  }
  return fs::replace_file(path, to_json_text(config, 2), 0600);
}

}  // namespace corvane::config
