// The fuzz entry points on a fixed, reproducible corpus: seeds, saved crash
// cases, and deterministic mutations of the seeds.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_targets.hpp"

namespace corvane::fuzz {
namespace {

std::string nested(std::size_t levels, const std::string& inner) {
  return std::string(levels, '[') + inner + std::string(levels, ']');
}

// A write_file request whose arguments hold an array of `count` copies of item.
std::string with_array(std::size_t count, const std::string& item) {
  std::string text =
      R"({"id":1,"method":"tools/call","params":{"name":"write_file","arguments":{"list":[)";
  for (std::size_t i = 0; i < count; ++i) text += (i == 0 ? "" : ",") + item;
  return text + "]}}}";
}

// Deep and large texts, built here rather than saved: the deepest are megabytes.
// The small seeds are files, shared with the coverage-guided fuzzers.
const std::vector<std::string> kBuiltRequestSeeds = {
    with_array(99993, "0"),  // 100000 values in all: the most that is read
    with_array(99994, "0"),
    with_array(1000000, "{}"),
    R"({"id":)" + nested(63, "1") + R"(,"method":"x"})",
    R"({"id":)" + nested(100000, "1") + R"(,"method":"x"})",
    R"({"id":1,"method":"tools/call","params":{"name":"write_file","arguments":)" +
        nested(1000000, "{}") + "}}",
    R"({"id":1,"method":"tools/call","params":{"name":"write_file","arguments":{"path":"/tmp/a","content":")" +
        std::string(1 << 20, 'x') + R"("}}})",
};

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Every file of a folder whose name starts with prefix, in name order.
std::vector<std::string> texts_in(const std::filesystem::path& dir,
                                  const std::string& prefix = "") {
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0 && name != ".keep") paths.push_back(entry.path());
  }
  std::sort(paths.begin(), paths.end());
  std::vector<std::string> out;
  for (const auto& path : paths) out.push_back(file_text(path));
  return out;
}

std::vector<std::string> seeds(const std::string& target, std::vector<std::string> built = {}) {
  auto out = texts_in(std::filesystem::path(CORVANE_FUZZ_SEEDS) / target);
  if (out.empty()) ADD_FAILURE() << "no seed files for " << target;
  out.insert(out.end(), built.begin(), built.end());
  return out;
}

std::string mutate(std::string s, std::mt19937& rng) {
  static const std::string tokens[] = {"{",
                                       "}",
                                       "[",
                                       "]",
                                       ",",
                                       ":",
                                       "\"",
                                       "\\",
                                       "\\u",
                                       "null",
                                       "1e999",
                                       "-",
                                       "0",
                                       "\xFF",
                                       "\xC3",
                                       "\xE2\x80",
                                       " ",
                                       "\"id\":1,",
                                       "\"method\":\"m\",",
                                       "\"params\":"};
  const int edits = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < edits; ++i) {
    const std::size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
    switch (rng() % 6) {
      case 4: {  // nest a slice deeper, around the depth limit and far beyond it
        const std::size_t end = at + rng() % (s.size() - at + 1);
        const std::size_t levels = rng() % 2 ? 60 + rng() % 8 : 1 + rng() % 5000;
        const bool objects = rng() % 2;
        std::string open, close;
        for (std::size_t level = 0; level < levels; ++level) {
          open += objects ? R"({"k":)" : "[";
          close += objects ? '}' : ']';
        }
        s.insert(end, close);
        s.insert(at, open);
        break;
      }
      case 5:  // repeat a slice into a large text
        if (!s.empty()) {
          const std::size_t from = rng() % s.size();
          const std::string slice = s.substr(from, 1 + rng() % 32);
          std::string repeated;
          for (std::size_t copies = 1 + rng() % 4096; copies > 0; --copies) repeated += slice;
          s.insert(at, repeated);
        }
        break;
      case 0:  // flip a byte
        if (!s.empty()) s[at % s.size()] = static_cast<char>(rng() & 0xFF);
        break;
      case 1:  // drop a run
        if (!s.empty()) s.erase(at % s.size(), 1 + rng() % 8);
        break;
      case 2:  // insert a token
        s.insert(at, tokens[rng() % std::size(tokens)]);
        break;
      default:  // duplicate a slice
        if (!s.empty()) {
          const std::size_t from = rng() % s.size();
          s.insert(at, s.substr(from, 1 + rng() % 16));
        }
    }
  }
  return s;
}

template <class Target>
void run_corpus(const std::vector<std::string>& seeds, const std::string& prefix, Target target) {
  for (const auto& s : seeds) target(s);
  for (const auto& s : texts_in(CORVANE_FUZZ_REGRESSIONS, prefix)) target(s);
  std::mt19937 rng(20261215);
  for (int i = 0; i < 20000; ++i) {
    // The multi-megabyte seeds are read as they are, not mutated 4000 times each.
    if (seeds[static_cast<std::size_t>(i) % seeds.size()].size() > 100000) continue;
    target(mutate(seeds[static_cast<std::size_t>(i) % seeds.size()], rng));
  }
}

TEST(FuzzCorpus, RequestReaderNeverCrashes) {
  run_corpus(seeds("request", kBuiltRequestSeeds), "request-", request_reader);
}

TEST(FuzzCorpus, ConfigReaderNeverCrashesAndRoundTrips) {
  run_corpus(seeds("config"), "config-", config_reader);
}

}  // namespace
}  // namespace corvane::fuzz
