/*
 * Checks start-up from two sides. In-process tests hand setup_app a shell double, options and an
 * App, then read back the error, the chosen port and the addresses navigated to. The Binary tests
 * run the server as a child process and judge it by its port, error text, exit status and memory
 * map. Each test works in its own temporary folder, and a taken port is made by binding a socket
 * and holding it open until the end.
 */
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>

#include "app.hpp"
#include "quillbeat/test/process.hpp"
#include "quillbeat/test/temp_dir.hpp"

namespace qb::mobile {
namespace {

using test::TempDir;

// Asks the kernel which port a socket got, since binding to port 0 leaves the choice to it. The
// address holds the port in network byte order, hence ntohs.
std::uint16_t port_of(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

// A shell double: switches for "no window" and "navigate fails", and what it was asked.
class TestShell final : public Shell {
 public:
  TestShell(std::filesystem::path data, std::filesystem::path resources)
      : data_(std::move(data)), resources_(std::move(resources)) {}
  bool has_window = true;
  bool navigate_fails = false;
  std::vector<std::string> navigated;

  std::expected<std::filesystem::path, std::string> app_data_dir() override { return data_; }
  std::expected<std::filesystem::path, std::string> resolve_resource(std::string_view rel) override {
    return resources_ / rel;
  }
  // Null stands for a missing window, either by the switch or for a label other than "main". The
  // pointer refers to a member, so it lasts only as long as the shell.
  Window* window(std::string_view label) override { return has_window && label == "main" ? &main_ : nullptr; }
  // The hook is dropped and run() returns at once, because these tests call setup_app directly.
  void set_setup(SetupHook) override {}
  int run() override { return 0; }

 private:
  struct Main final : Window {
    explicit Main(TestShell* s) : shell(s) {}
    TestShell* shell;
    std::expected<void, std::string> navigate(const std::string& url) override {
      // A refused address is not recorded, so navigated lists accepted ones only.
      if (shell->navigate_fails) return std::unexpected(std::string("web view refused the address"));
      shell->navigated.push_back(url);
      return {};
    }
  };
  std::filesystem::path data_, resources_;
  // Main keeps the shell's address, so a copied or moved shell would have a window that still
  // reports to the old one.
  Main main_{this};
};

TEST(Setup, TakenPortFallsBackToAFreePortAndNavigatesThere) {
  TempDir dir;
  // The descriptor stays open through the set-up; closing it earlier would free the port and the
  // fallback would not be reached.
  auto taken = bind_loopback(0);
  ASSERT_TRUE(taken);
  const std::uint16_t busy = port_of(*taken);

  TestShell shell(dir / "data", dir.path());
  AppOptions options;
  options.port = busy;
  App app;
  ASSERT_TRUE(setup_app(shell, options, app));
  EXPECT_NE(app.port, busy);
  ASSERT_EQ(shell.navigated.size(), 1u);
  // The address must carry the port really bound. If 40001 is taken and the fallback gets 40002,
  // the page has to load from 40002.
  EXPECT_EQ(shell.navigated[0], "http://127.0.0.1:" + std::to_string(app.port));
  ::close(*taken);
}

TEST(Setup, BothBindsFailingReportsTheSecondError) {
  TempDir dir;
  TestShell shell(dir / "data", dir.path());
  AppOptions options;
  std::vector<std::uint16_t> tried;
  // Replaces the real bind, so no socket is opened. The two texts differ to show which attempt's
  // error comes back.
  options.bind = [&](std::uint16_t port) -> std::expected<int, std::string> {
    tried.push_back(port);
    return std::unexpected(std::string(port == 0 ? "second bind refused" : "first bind refused"));
  };
  App app;
  auto r = setup_app(shell, options, app);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "second bind refused");
  // The options keep their default port, so the first attempt is API_SERVER_PORT and the second
  // asks for any free port.
  EXPECT_EQ(tried, (std::vector<std::uint16_t>{API_SERVER_PORT, 0}));
  // Binding comes before the data folder is created, so a failed start leaves nothing on disk.
  EXPECT_FALSE(std::filesystem::exists(dir / "data"));
}

TEST(Setup, WindowAndNavigationFailuresAreSetupErrors) {
  TempDir dir;
  {
    TestShell shell(dir / "data", dir.path());
    shell.has_window = false;
    AppOptions options;
    options.port = 0;
    App app;
    auto r = setup_app(shell, options, app);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "MAIN_WINDOW_MISSING");
    EXPECT_TRUE(app.server_thread.joinable()) << "the server starts before the window is looked up";
  }
  {
    TestShell shell(dir / "data", dir.path());
    shell.navigate_fails = true;
    AppOptions options;
    options.port = 0;
    App app;
    auto r = setup_app(shell, options, app);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "web view refused the address");
  }
}

TEST(Setup, CreatesThePrivateDataFolderAndLeavesAnExistingOneAlone) {
  TempDir dir;
  // Neither a nor b exists yet, so set-up has to create the parents too.
  TestShell shell(dir / "a" / "b" / "data", dir.path());
  AppOptions options;
  options.port = 0;
  {
    App app;
    ASSERT_TRUE(setup_app(shell, options, app));
  }
  struct stat st {};
  ASSERT_EQ(stat((dir / "a" / "b" / "data").c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: 0700 gives access to the owner
  // alone. A plain mkdir under the common umask 022 would give 0755.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  dir.write("a/b/data/keep.txt", "x");
  App app;
  ASSERT_TRUE(setup_app(shell, options, app));
  EXPECT_EQ(dir.read("a/b/data/keep.txt"), "x");
}

// The binary: the listening line, the port fallback and a clean stop on SIGTERM.
TEST(Binary, PrintsItsAddressFallsBackFromATakenPortAndStopsCleanly) {
  TempDir dir;
  auto taken = bind_loopback(0);
  ASSERT_TRUE(taken);
  const std::uint16_t busy = port_of(*taken);

  auto p = test::ServerProcess::start({"--port", std::to_string(busy), "--data-dir", (dir / "data").string(),
                                       "--public-dir", dir.path().string(), "--headless"});
  ASSERT_TRUE(p.listening()) << p.stderr_text();
  EXPECT_NE(p.port(), busy);
  EXPECT_EQ(p.stop(), 0);
  ::close(*taken);
}

// Sets or clears an environment variable for the life of the object.
class ScopedEnv {
 public:
  // The old value is copied because setenv may invalidate the text getenv returned. A null value
  // clears the variable. The name is kept as a pointer, so it must outlive the object.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  // An empty optional means the variable was not set before, which differs from set to an empty
  // text, so it is removed again.
  ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A server without a window never loads the window's libraries, whatever the display says.
TEST(Binary, ServerWithoutAWindowLoadsNoWindowLibraries) {
  struct Case {
    const char* display;
    bool headless;
  } cases[] = {{":0", true}, {nullptr, false}};
  // The first case names a display but passes --headless; the second has no display and no flag.
  // The variables are set before the process starts, so that it can inherit them.
  for (const auto& c : cases) {
    ScopedEnv display("DISPLAY", c.display);
    ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
    TempDir dir;
    std::vector<std::string> args{"--port", "0", "--data-dir", (dir / "data").string(), "--public-dir",
                                  dir.path().string()};
    if (c.headless) args.push_back("--headless");
    auto p = test::ServerProcess::start(args);
    ASSERT_TRUE(p.listening()) << p.stderr_text();
    // The map exists only while the process runs, so it is read after the server listens and
    // before stop().
    std::ifstream maps("/proc/" + std::to_string(p.pid()) + "/maps");
    std::string line;
    std::vector<std::string> loaded;
    while (std::getline(maps, line)) {
      for (const char* lib : {"libgtk", "libgdk", "libwebkit", "libjavascriptcore", "libgio", "libavformat"}) {
        // Cuts the address range and permissions off the map line, keeping the path from its first
        // slash.
        if (line.find(lib) != std::string::npos) loaded.push_back(line.substr(line.find('/')));
      }
    }
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(loaded.empty()) << (c.headless ? "--headless" : "no display") << " loaded " << loaded.front();
    EXPECT_EQ(p.stop(), 0);
  }
}

TEST(Binary, BadServicesFileStopsTheStartNamingTheKey) {
  TempDir dir;
  dir.write("services.json", R"({"endpoints": {"netease_web": "http://127.0.0.1:1"}, "colour": 1})");
  auto p = test::ServerProcess::start({"--port", "0", "--data-dir", (dir / "data").string(), "--services",
                                       (dir / "services.json").string()});
  EXPECT_FALSE(p.listening());
  // Nothing stops the process here: it has to end by itself, with a failing status.
  EXPECT_NE(p.wait(), 0);
  EXPECT_NE(p.stderr_text().find("colour"), std::string::npos) << p.stderr_text();
}

TEST(Binary, SetupFailureExitsNonZeroWithTheSetupText) {
  TempDir dir;
  // A regular file as the parent makes creating the folder fail even for root, which permission
  // bits would not.
  dir.write("file", "not a folder");
  auto p = test::ServerProcess::start({"--port", "0", "--data-dir", (dir / "file" / "data").string()});
  EXPECT_FALSE(p.listening());
  EXPECT_NE(p.wait(), 0);
  EXPECT_NE(p.stderr_text().find("Failed to setup app: error encountered during setup hook: "), std::string::npos)
      << p.stderr_text();
}

}  // namespace
}  // namespace qb::mobile
