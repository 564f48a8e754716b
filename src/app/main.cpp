// quillbeat [--data-dir DIR] [--public-dir DIR] [--port N] [--services FILE] [--headless]

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>

#include "app.hpp"
#include "quillbeat/common/text.hpp"
#ifdef QB_WINDOW_LAUNCHER
#include "window_launch.hpp"
#endif

namespace {

// start_app takes no arguments and returns nothing, so main hands it the options and reads back
// the status through these globals.
qb::mobile::AppOptions g_options;
std::filesystem::path g_resource_dir;
int g_status = 0;

void usage() {
  std::cerr << "usage: quillbeat [--data-dir DIR] [--public-dir DIR] [--port N] [--services FILE] [--headless]\n";
}

std::filesystem::path binary_dir(const char* argv0) {
  std::error_code ec;
  // The link names the running binary even when argv[0] is a bare name found through PATH; argv[0]
  // is the fallback if the link cannot be read.
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) self = std::filesystem::absolute(argv0);
  return self.parent_path();
}

}  // namespace

extern "C" void start_app() { g_status = qb::mobile::run(g_options, g_resource_dir); }

int main(int argc, char** argv) {
  std::optional<std::filesystem::path> services;
  // Read before the arguments, so --services overrides the environment. An empty value counts as
  // unset.
  if (const char* env = std::getenv("QUILLBEAT_SERVICES"); env && *env) services = env;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // Consumes the following argument by advancing the loop's own index, so call it once per
    // option. A missing value ends the process with status 2.
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) {
        usage();
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--data-dir") {
      g_options.data_dir = value();
    } else if (arg == "--public-dir") {
      g_options.public_dir = value();
    } else if (arg == "--port") {
      // The range is checked before narrowing: 65535 is accepted, 65536 is refused instead of
      // wrapping to 0.
      auto port = qb::text::parse_u64(value());
      if (!port || *port > 65535) {
        std::cerr << "invalid --port value\n";
        return 2;
      }
      g_options.port = static_cast<std::uint16_t>(*port);
    } else if (arg == "--services") {
      services = value();
    } else if (arg == "--headless") {
      g_options.headless = true;
    } else if (arg == "--help" || arg == "-h") {
      usage();
      return 0;
    } else {
      std::cerr << "unknown option " << arg << "\n";
      usage();
      return 2;
    }
  }
  g_resource_dir = binary_dir(argv[0]);
#ifdef QB_WINDOW_LAUNCHER
  // Passes on the untouched argv. If the call returns, start-up continues below in this process.
  if (!g_options.headless && qb::mobile::display_named()) qb::mobile::exec_window_binary(g_resource_dir, argv);
#endif
  if (services) {
    // A settings file that cannot be loaded ends with status 1; command-line errors use 2.
    auto loaded = qb::ServiceSettings::load_file(*services);
    if (!loaded) {
      std::cerr << "Quillbeat: " << loaded.error() << std::endl;
      return 1;
    }
    g_options.settings = std::make_shared<qb::ServiceSettings>(std::move(*loaded));
  }
  start_app();
  return g_status;
}
