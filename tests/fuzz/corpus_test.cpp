// The fuzz entry points on a fixed, reproducible corpus: seeds, saved crash
// cases, and deterministic mutations of the seeds.
#include <gtest/gtest.h>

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

// Deep and large texts, built here rather than saved: the deepest are megabytes.
const std::vector<std::string> kRequestSeeds = {
    R"({"id":)" + nested(63, "1") + R"(,"method":"x"})",
    R"({"id":)" + nested(100000, "1") + R"(,"method":"x"})",
    R"({"id":1,"method":"tools/call","params":{"name":"write_file","arguments":)" +
        nested(1000000, "{}") + "}}",
    R"({"id":1,"method":"tools/call","params":{"name":"write_file","arguments":{"path":"/tmp/a","content":")" +
        std::string(1 << 20, 'x') + R"("}}})",
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})",
    R"({"jsonrpc":"2.0","id":"a","method":"tools/call","params":{"name":"shell_exec","arguments":{"command":"ls","timeout_secs":5}}})",
    R"({"id":null,"method":"tools/call","params":{"name":"mouse_move","arguments":{"x":1e308,"y":-0.5}}})",
    R"({"id":[1,{"k":"\u00e9"}],"method":"tools/call","params":{"name":"keyboard_type","arguments":{"text":"h\u00e9llo \ud83d\ude00"}}})",
    R"({"id":18446744073709551616,"method":"x\u0000y"})",
};

const std::vector<std::string> kConfigSeeds = {
    R"({"device_id":"d","username":"u","token":"t","plan":"p"})",
    R"({"device_id":"d","username":"u","token":"t","plan":"p","tool_auth_modes":{"shell_exec":"disabled","":"pre_authorized"},"enabled_tools":["a","\u00e9"]})",
};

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

std::vector<std::string> saved_cases(const std::string& prefix) {
  std::vector<std::string> out;
  const std::filesystem::path dir = std::filesystem::path(CORVANE_FUZZ_REGRESSIONS);
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().filename().string().rfind(prefix, 0) != 0) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    out.push_back(ss.str());
  }
  return out;
}

template <class Target>
void run_corpus(const std::vector<std::string>& seeds, const std::string& prefix, Target target) {
  for (const auto& s : seeds) target(s);
  for (const auto& s : saved_cases(prefix)) target(s);
  std::mt19937 rng(20261215);
  for (int i = 0; i < 20000; ++i) {
    // The multi-megabyte seeds are read as they are, not mutated 4000 times each.
    if (seeds[static_cast<std::size_t>(i) % seeds.size()].size() > 100000) continue;
    target(mutate(seeds[static_cast<std::size_t>(i) % seeds.size()], rng));
  }
}

TEST(FuzzCorpus, RequestReaderNeverCrashes) {
  run_corpus(kRequestSeeds, "request-", request_reader);
}

TEST(FuzzCorpus, ConfigReaderNeverCrashesAndRoundTrips) {
  run_corpus(kConfigSeeds, "config-", config_reader);
}

}  // namespace
}  // namespace corvane::fuzz
