// What the service waits for: from sending `tools/call screenshot` to the
// last byte of the answer, with the real application on a private Xvfb
// showing one of the benchmark screens. Side by side, on the same screen, a
// plain pipeline: XGetImage, BGRX -> RGBA, libpng at zlib level 1 with all
// filters, Base64 and the data URL text. Prints a table of medians.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_process.hpp"
#include "libpng_pipeline.hpp"
#include "loopback_service.hpp"
#include "tools/image/base64.hpp"
#include "tools/image/pixel_convert.hpp"
#include "xvfb_server.hpp"

namespace corvane::bench {
namespace {

constexpr std::uint32_t kWidth = 3024;
constexpr std::uint32_t kHeight = 1964;
constexpr std::string_view kDataUrlPrefix = "data:image/png;base64,";
constexpr std::chrono::seconds kAnswerLimit{60};

struct Settings {
  std::string app = CORVANE_E2E_BENCH_APP;  // another build of it, to compare
  int repetitions = 9;
  int warmup = 2;
  std::vector<std::string> screens = {"desktop", "docs"};
};

std::optional<Settings> parse_arguments(int argc, char** argv) {
  Settings settings;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--app" && has_value) {
      settings.app = argv[++i];
    } else if (arg == "--repetitions" && has_value) {
      settings.repetitions = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--warmup" && has_value) {
      settings.warmup = std::max(0, std::atoi(argv[++i]));
    } else if (arg == "--screens" && has_value) {
      settings.screens.clear();
      std::string_view list = argv[++i];
      while (!list.empty()) {
        const auto comma = list.find(',');
        settings.screens.emplace_back(list.substr(0, comma));
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
      }
    } else {
      return std::nullopt;
    }
  }
  return settings;
}

// The image becomes the root window's background: it stays on screen with
// no client drawing it again.
bool paint_root(Display* display, const RgbaImage& rgba) {
  const int screen = DefaultScreen(display);
  const Window root = RootWindow(display, screen);
  std::vector<std::uint32_t> pixels(std::size_t{rgba.width} * rgba.height);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    const std::uint8_t* p = &rgba.pixels[i * 4];
    pixels[i] = std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
  }
  XImage* image = XCreateImage(
      display, DefaultVisual(display, screen), static_cast<unsigned>(DefaultDepth(display, screen)),
      ZPixmap, 0, reinterpret_cast<char*>(pixels.data()), rgba.width, rgba.height, 32, 0);
  if (image == nullptr) return false;
  const Pixmap pixmap = XCreatePixmap(display, root, rgba.width, rgba.height,
                                      static_cast<unsigned>(DefaultDepth(display, screen)));
  XPutImage(display, pixmap, DefaultGC(display, screen), image, 0, 0, 0, 0, rgba.width,
            rgba.height);
  image->data = nullptr;  // the vector's
  XDestroyImage(image);
  XSetWindowBackgroundPixmap(display, root, pixmap);
  XClearWindow(display, root);
  XFreePixmap(display, pixmap);  // the window keeps its background
  XSync(display, False);
  return true;
}

// The plain pipeline; returns the PNG's size, or nothing on failure.
std::optional<std::size_t> reference_screenshot(Display* display, std::string& url) {
  const int screen = DefaultScreen(display);
  XImage* image =
      XGetImage(display, RootWindow(display, screen), 0, 0, kWidth, kHeight, AllPlanes, ZPixmap);
  if (image == nullptr) return std::nullopt;
  std::vector<std::uint8_t> rgba(std::size_t{kWidth} * kHeight * 4);
  tools::image::bgrx_rows_to_rgba(reinterpret_cast<const std::uint8_t*>(image->data),
                                  static_cast<std::size_t>(image->bytes_per_line), kWidth, kHeight,
                                  rgba.data());
  XDestroyImage(image);
  const auto png = libpng_encode(rgba.data(), kWidth, kHeight, 1, true);
  if (!png) return std::nullopt;
  url = std::string(kDataUrlPrefix) + tools::image::base64_encode(*png);
  return png->size();
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    int value = -1;
    if (c >= 'A' && c <= 'Z') value = c - 'A';
    if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
    if (c >= '0' && c <= '9') value = c - '0' + 52;
    if (c == '+') value = 62;
    if (c == '/') value = 63;
    if (c == '=') break;
    if (value < 0) return std::nullopt;
    bits = bits << 6 | static_cast<std::uint32_t>(value);
    if (++count == 4) {
      out.insert(out.end(),
                 {static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 8),
                  static_cast<std::uint8_t>(bits)});
      bits = 0;
      count = 0;
    }
  }
  if (count == 2) out.push_back(static_cast<std::uint8_t>(bits >> 4));
  if (count == 3) {
    out.insert(out.end(),
               {static_cast<std::uint8_t>(bits >> 10), static_cast<std::uint8_t>(bits >> 2)});
  }
  return out;
}

// The PNG file of a successful screenshot answer.
std::optional<std::vector<std::uint8_t>> answer_png(const std::string& answer) {
  if (answer.find("\"isError\":false") == std::string::npos) return std::nullopt;
  const auto start = answer.find(kDataUrlPrefix);
  if (start == std::string::npos) return std::nullopt;
  const auto text_start = start + kDataUrlPrefix.size();
  const auto end = answer.find('"', text_start);
  if (end == std::string::npos) return std::nullopt;
  return base64_decode(std::string_view(answer).substr(text_start, end - text_start));
}

// Pixels of `seen` whose colour differs from `painted`, or that are not opaque.
std::size_t wrong_pixels(const RgbaImage& seen, const RgbaImage& painted) {
  if (seen.width != painted.width || seen.height != painted.height) return SIZE_MAX;
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < seen.pixels.size(); i += 4) {
    if (std::memcmp(&seen.pixels[i], &painted.pixels[i], 3) != 0 || seen.pixels[i + 3] != 255) {
      ++wrong;
    }
  }
  return wrong;
}

// Page faults of this process so far: the reference pipeline runs here.
long own_page_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt + usage.ru_majflt;
}

double milliseconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string request(int id) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"tools/call","params":{"name":"screenshot","arguments":{}}})";
}

void print_times(const char* label, const std::vector<double>& times) {
  std::printf("  %-10s", label);
  for (const double t : times) std::printf(" %7.1f", t);
  std::printf("  ms\n");
}

struct Row {
  std::string screen;
  double ours_ms = 0, reference_ms = 0;
  std::size_t ours_png = 0, reference_png = 0;
  double faults_per_shot = 0, cpu_ms_per_shot = 0;
  double reference_faults_per_shot = 0;
};

void print_table(const std::vector<Row>& rows) {
  std::printf(
      "\n| screen | ours ms | reference ms | speed-up | PNG ours KiB | PNG reference KiB | "
      "size ours/ref | app page faults/shot | app CPU ms/shot | reference page faults/shot |\n"
      "|---|---|---|---|---|---|---|---|---|---|\n");
  double log_ours = 0, log_reference = 0, log_size = 0;
  for (const Row& row : rows) {
    const double size = static_cast<double>(row.ours_png) / static_cast<double>(row.reference_png);
    std::printf("| %s | %.1f | %.1f | %.2fx | %.0f | %.0f | %.3f | %.0f | %.0f | %.0f |\n",
                row.screen.c_str(), row.ours_ms, row.reference_ms, row.reference_ms / row.ours_ms,
                static_cast<double>(row.ours_png) / 1024,
                static_cast<double>(row.reference_png) / 1024, size, row.faults_per_shot,
                row.cpu_ms_per_shot, row.reference_faults_per_shot);
    log_ours += std::log(row.ours_ms);
    log_reference += std::log(row.reference_ms);
    log_size += std::log(size);
  }
  if (rows.empty()) return;
  const auto n = static_cast<double>(rows.size());
  const double ours = std::exp(log_ours / n), reference = std::exp(log_reference / n);
  std::printf("| geometric mean | %.1f | %.1f | %.2fx | | | %.3f | | | |\n", ours, reference,
              reference / ours, std::exp(log_size / n));
}

int run(const Settings& settings) {
  const char* dir_override = std::getenv("CORVANE_BENCH_SCREENS");
  const std::filesystem::path dir = dir_override ? dir_override : CORVANE_BENCH_SCREENS;
  std::vector<std::pair<std::string, RgbaImage>> screens;
  for (const std::string& name : settings.screens) {
    const auto path = dir / (name + ".png");
    auto rgba = read_png_file(path.string());
    if (!rgba || rgba->width != kWidth || rgba->height != kHeight) {
      std::fprintf(stderr, "%s: not a %ux%u PNG file; set CORVANE_BENCH_SCREENS\n", path.c_str(),
                   kWidth, kHeight);
      return 1;
    }
    screens.emplace_back(name, std::move(*rgba));
  }

  const auto server =
      testing::XvfbServer::start(std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24");
  if (!server) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  Display* display = XOpenDisplay(server->display_name().c_str());
  if (display == nullptr) {
    std::fprintf(stderr, "cannot connect to %s\n", server->display_name().c_str());
    return 1;
  }
  const auto service = LoopbackService::listen(CORVANE_E2E_BENCH_PORT);
  if (!service) {
    std::fprintf(stderr, "127.0.0.1:%d is taken\n", CORVANE_E2E_BENCH_PORT);
    XCloseDisplay(display);
    return 1;
  }
  const auto app = AppProcess::start(settings.app, server->display_name());
  if (!app) {
    std::fprintf(stderr, "cannot start %s\n", settings.app.c_str());
    XCloseDisplay(display);
    return 1;
  }
  if (!service->accept(std::chrono::seconds(30))) {
    std::fprintf(stderr, "the application did not connect: %s\n", app->errors().c_str());
    XCloseDisplay(display);
    return 1;
  }

  std::printf("%s on Xvfb %ux%ux24, %d warm-up and %d timed screenshots per screen\n",
              settings.app.c_str(), kWidth, kHeight, settings.warmup, settings.repetitions);
  int next_id = 1;
  std::vector<Row> rows;
  int status = 0;
  for (const auto& [name, painted] : screens) {
    std::printf("%s\n", name.c_str());
    if (!paint_root(display, painted)) {
      std::fprintf(stderr, "cannot paint %s\n", name.c_str());
      status = 1;
      break;
    }
    Row row;
    row.screen = name;
    std::string last_answer, reference_url;
    bool failed = false;
    for (int i = 0; i < settings.warmup && !failed; ++i) {
      failed = !service->exchange(request(next_id++), kAnswerLimit);
    }
    if (settings.warmup > 0 && !failed) failed = !reference_screenshot(display, reference_url);

    // Turn about, so that both see the same machine.
    std::vector<double> ours, reference;
    long reference_faults = 0;
    const AppProcess::Usage before = app->usage();
    for (int i = 0; i < settings.repetitions && !failed; ++i) {
      auto answer = service->exchange(request(next_id++), kAnswerLimit);
      if (!answer) {
        failed = true;
        break;
      }
      ours.push_back(milliseconds(answer->elapsed));
      last_answer = std::move(answer->text);

      const long faults_before = own_page_faults();
      const auto started = std::chrono::steady_clock::now();
      const auto png_size = reference_screenshot(display, reference_url);
      reference.push_back(milliseconds(std::chrono::steady_clock::now() - started));
      reference_faults += own_page_faults() - faults_before;
      if (!png_size) failed = true;
      row.reference_png = png_size.value_or(0);
    }
    const AppProcess::Usage after = app->usage();
    if (failed) {
      std::fprintf(stderr, "%s: no answer or a failed capture: %s\n", name.c_str(),
                   app->errors().c_str());
      status = 1;
      break;
    }
    const auto png = answer_png(last_answer);
    const auto decoded = png ? read_png_bytes(*png) : std::nullopt;
    if (!decoded) {
      std::fprintf(stderr, "%s: the answer holds no PNG: %.200s\n", name.c_str(),
                   last_answer.c_str());
      status = 1;
      break;
    }
    const std::size_t wrong = wrong_pixels(*decoded, painted);
    print_times("ours", ours);
    print_times("reference", reference);
    std::printf("  pixels differing from the painted screen: %zu\n", wrong);
    if (wrong != 0) status = 1;

    row.ours_ms = median(ours);
    row.reference_ms = median(reference);
    row.ours_png = png->size();
    const double shots = settings.repetitions;
    row.faults_per_shot = static_cast<double>(after.minor_faults + after.major_faults -
                                              before.minor_faults - before.major_faults) /
                          shots;
    row.cpu_ms_per_shot = (after.cpu_ms - before.cpu_ms) / shots;
    row.reference_faults_per_shot = static_cast<double>(reference_faults) / shots;
    rows.push_back(row);
  }
  print_table(rows);
  XCloseDisplay(display);
  return status;
}

}  // namespace
}  // namespace corvane::bench

int main(int argc, char** argv) {
  const auto settings = corvane::bench::parse_arguments(argc, argv);
  if (!settings) {
    std::fprintf(stderr,
                 "usage: %s [--repetitions N] [--warmup N] [--screens desktop,docs] [--app PATH]\n"
                 "screens are read from CORVANE_BENCH_SCREENS (default %s)\n",
                 argv[0], CORVANE_BENCH_SCREENS);
    return 2;
  }
  return corvane::bench::run(*settings);
}
