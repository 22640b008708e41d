#include "app_process.hpp"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/app_config.hpp"

namespace corvane::bench {
namespace {

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

std::unique_ptr<AppProcess> AppProcess::start(const std::string& program,
                                              const std::string& display_name) {
  std::string home = (std::filesystem::temp_directory_path() / "corvane-e2e-XXXXXX").string();
  if (mkdtemp(home.data()) == nullptr) return nullptr;
  std::filesystem::create_directories(home + "/.corvane");
  config::AppConfig registration;
  registration.device_id = "6f0c3a52-1d2e-4b7a-9c8d-0e1f2a3b4c5d";
  registration.username = "bench";
  registration.token = "bench-token";
  registration.plan = "free";
  std::ofstream(home + "/.corvane/app-config.json") << config::to_json_text(registration, 2);

  // The window and the tray stay off the measured screen: the shell runs on
  // Qt's offscreen platform while the tools use the X display. In the
  // benchmark's process group, so that a Ctrl-C ends it too.
  auto process = std::make_unique<testing::ChildProcess>(
      std::vector<std::string>{program},
      std::vector<std::string>{"HOME=" + home, "DISPLAY=" + display_name,
                               "QT_QPA_PLATFORM=offscreen"},
      "", home + "/stderr.txt", testing::ChildProcess::Group::callers);
  if (!process->started()) {
    std::filesystem::remove_all(home);
    return nullptr;
  }
  return std::unique_ptr<AppProcess>(new AppProcess(std::move(process), std::move(home)));
}

AppProcess::~AppProcess() {
  // SIGTERM first, so that it ends as it would on a desktop; killed when it
  // has not ended after 5 s.
  process_->signal(SIGTERM);
  process_->wait(std::chrono::seconds(5));
  process_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(home_, ignored);
}

std::string AppProcess::errors() const {
  return read_text(home_ + "/stderr.txt");
}

AppProcess::Usage AppProcess::usage() const {
  // Fields after the command name, which may itself hold spaces: state is
  // the 3rd field; minflt the 10th, majflt the 12th, utime and stime the
  // 14th and 15th.
  const std::string stat = read_text("/proc/" + std::to_string(pid()) + "/stat");
  const auto close = stat.rfind(')');
  Usage usage;
  if (close == std::string::npos) return usage;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  unsigned long long values[13] = {};
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i >= 10) values[i - 3] = std::strtoull(field.c_str(), nullptr, 10);
  }
  const double tick_ms = 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
  usage.minor_faults = values[10 - 3];
  usage.major_faults = values[12 - 3];
  usage.cpu_ms = static_cast<double>(values[14 - 3] + values[15 - 3]) * tick_ms;
  return usage;
}

}  // namespace corvane::bench
