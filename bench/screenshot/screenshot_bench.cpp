// What one screenshot costs from captured pixels to the response text, with
// our encoder and with libpng at its fast and default levels. Prints Google
// Benchmark's table and then a summary of medians per screen.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "connection/jsonrpc.hpp"
#include "libpng_pipeline.hpp"
#include "tools/image/base64.hpp"
#include "tools/image/pixel_convert.hpp"
#include "tools/image/screenshot_encoder.hpp"
#include "tools/tool_outcome.hpp"

namespace corvane::bench {
namespace {

// Captures arrive with padded rows; the pipeline has to drop the padding.
constexpr std::size_t kRowPadding = 64;

struct Screen {
  std::string name;
  platform::CapturedImage image;
  std::vector<std::uint8_t> bgra;
};

Screen make_screen(const std::string& name, const RgbaImage& rgba) {
  Screen s{name, {}, {}};
  const std::size_t row_bytes = std::size_t{rgba.width} * 4;
  const std::size_t stride = row_bytes + kRowPadding;
  s.bgra.assign(stride * rgba.height, 0);
  for (std::uint32_t y = 0; y < rgba.height; ++y) {
    const std::uint8_t* in = rgba.pixels.data() + y * row_bytes;
    std::uint8_t* out = s.bgra.data() + y * stride;
    for (std::size_t x = 0; x < row_bytes; x += 4) {
      out[x] = in[x + 2], out[x + 1] = in[x + 1], out[x + 2] = in[x], out[x + 3] = in[x + 3];
    }
  }
  s.image.width = rgba.width;
  s.image.height = rgba.height;
  s.image.stride = stride;
  s.image.data = s.bgra.data();
  s.image.size = s.bgra.size();
  return s;
}

std::string respond(std::string text) {
  return connection::ok_response_raw(
      nlohmann::json(42),
      connection::tool_result_json(tools::ToolOutcome::success(std::move(text))));
}

std::size_t png_size_of(const std::string& response) {
  const auto start = response.find("base64,") + 7;
  const auto end = response.find('"', start);
  const auto padding = response[end - 1] == '=' ? (response[end - 2] == '=' ? 2 : 1) : 0;
  return (end - start) / 4 * 3 - static_cast<std::size_t>(padding);
}

enum class Pipeline { kOurs, kLibpngLevel1, kLibpngDefault };

const char* pipeline_name(Pipeline p) {
  switch (p) {
    case Pipeline::kOurs:
      return "ours";
    case Pipeline::kLibpngLevel1:
      return "libpng_level1";
    case Pipeline::kLibpngDefault:
      return "libpng_default";
  }
  return "";
}

std::string run_pipeline(Pipeline pipeline, const platform::CapturedImage& image) {
  if (pipeline == Pipeline::kOurs) {
    auto url = tools::image::encode_data_url(image);
    if (!url) return {};
    return respond(std::move(url.value()));
  }
  std::vector<std::uint8_t> rgba(std::size_t{image.width} * 4 * image.height);
  tools::image::bgra_rows_to_rgba(image.data, image.stride, image.width, image.height, rgba.data());
  // Level 1 with all five filters, or libpng's defaults throughout.
  const bool fast = pipeline == Pipeline::kLibpngLevel1;
  const auto png = libpng_encode(rgba.data(), image.width, image.height, fast ? 1 : -1, fast);
  if (!png) return {};
  std::string url = "data:image/png;base64,";
  url += tools::image::base64_encode(*png);
  return respond(std::move(url));
}

void bm_screenshot(benchmark::State& state, Pipeline pipeline, const Screen* screen) {
  std::string response;
  for (auto _ : state) {
    response = run_pipeline(pipeline, screen->image);
    benchmark::DoNotOptimize(response.data());
  }
  if (response.empty()) {
    state.SkipWithError("encoding failed");
    return;
  }
  state.counters["png_bytes"] = static_cast<double>(png_size_of(response));
}

// Keeps the median (or the only) run of each benchmark for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  struct Result {
    double ms = 0;
    double png_bytes = 0;
  };
  std::map<std::string, Result> results;  // "pipeline/screen"

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
      if (run.error_occurred || !(median || single)) continue;
      const auto bytes = run.counters.find("png_bytes");
      results[run.run_name.function_name] = {
          run.GetAdjustedRealTime(), bytes == run.counters.end() ? 0.0 : bytes->second.value};
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

void print_summary(const SummaryReporter& reporter, const std::vector<std::string>& screens) {
  std::printf(
      "\n| screen | ours ms | libpng L1 ms | libpng default ms | speed-up vs L1 | size vs L1: ours "
      "| size vs L1: default |\n|---|---|---|---|---|---|---|\n");
  double log_ours = 0, log_l1 = 0, log_def = 0, log_speedup = 0, log_size = 0, log_def_size = 0;
  int n = 0;
  for (const std::string& screen : screens) {
    const auto get = [&](Pipeline p) {
      const auto it = reporter.results.find(std::string(pipeline_name(p)) + "/" + screen);
      return it == reporter.results.end() ? SummaryReporter::Result{} : it->second;
    };
    const auto ours = get(Pipeline::kOurs), l1 = get(Pipeline::kLibpngLevel1),
               def = get(Pipeline::kLibpngDefault);
    if (ours.ms <= 0 || l1.ms <= 0 || def.ms <= 0 || l1.png_bytes <= 0) continue;
    const double speedup = l1.ms / ours.ms;
    const double size = ours.png_bytes / l1.png_bytes;
    const double def_size = def.png_bytes / l1.png_bytes;
    std::printf("| %s | %.1f | %.1f | %.1f | %.2fx | %.3f | %.3f |\n", screen.c_str(), ours.ms,
                l1.ms, def.ms, speedup, size, def_size);
    log_ours += std::log(ours.ms), log_l1 += std::log(l1.ms), log_def += std::log(def.ms);
    log_speedup += std::log(speedup), log_size += std::log(size),
        log_def_size += std::log(def_size);
    ++n;
  }
  if (n == 0) return;
  const auto g = [n](double log_sum) { return std::exp(log_sum / n); };
  std::printf("| geometric mean | %.1f | %.1f | %.1f | %.2fx | %.3f | %.3f |\n", g(log_ours),
              g(log_l1), g(log_def), g(log_speedup), g(log_size), g(log_def_size));
}

}  // namespace
}  // namespace corvane::bench

int main(int argc, char** argv) {
  using namespace corvane::bench;
  benchmark::Initialize(&argc, argv);
  const char* dir_override = std::getenv("CORVANE_BENCH_SCREENS");
  const std::filesystem::path dir = dir_override ? dir_override : CORVANE_BENCH_SCREENS;
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (entry.path().extension() == ".png") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    std::fprintf(stderr, "no screens (*.png) in %s; set CORVANE_BENCH_SCREENS\n", dir.c_str());
    return 1;
  }

  // Decoded once, outside every timing.
  std::vector<std::unique_ptr<Screen>> screens;
  std::vector<std::string> names;
  for (const auto& file : files) {
    const auto rgba = read_png_file(file.string());
    if (!rgba) {
      std::fprintf(stderr, "cannot read %s\n", file.c_str());
      return 1;
    }
    names.push_back(file.stem().string());
    screens.push_back(std::make_unique<Screen>(make_screen(names.back(), *rgba)));
  }
  for (const auto& screen : screens) {
    for (Pipeline p : {Pipeline::kOurs, Pipeline::kLibpngLevel1, Pipeline::kLibpngDefault}) {
      benchmark::RegisterBenchmark((std::string(pipeline_name(p)) + "/" + screen->name).c_str(),
                                   bm_screenshot, p, screen.get())
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()  // the encoder runs on several threads
          ->MinTime(0.2)
          ->Repetitions(5)
          ->ReportAggregatesOnly(true);
    }
  }
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_summary(reporter, names);
  benchmark::Shutdown();
  return 0;
}
