// Start-up figures of the headless server beside nginx with one worker serving the same
// folder, measured in one run with the two interleaved:
//   - time from exec to the first "200" answer to GET / (goal: quillbeat <= 1.5 x nginx);
//   - resident memory once idle (goal: quillbeat <= 24 MiB; nginx's master + worker for scale);
//   - CPU time (user + system) of `quillbeat --help` against `nginx -v` (goal: <= 3 x);
//   - the shared libraries the idle server has mapped.
// For scale, the same figures of `quillbeat-window --headless` (the program with the window's
// libraries linked in, as `quillbeat` was before they moved out) when it is built.
// Prints medians; asserts nothing.
//
//   build/bench/startup_bench [runs]        (nginx: scripts/install-bench-deps.sh)

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A free port, released again (the server binds it right after; good enough for a benchmark).
int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

bool get_root(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return false;
  }
  std::string req = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
  send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  char buf[64] = {0};
  pollfd p{fd, POLLIN, 0};
  bool ok = poll(&p, 1, 2000) > 0 && recv(fd, buf, sizeof buf - 1, 0) > 12 && std::string(buf).starts_with("HTTP/1.1 200");
  close(fd);
  return ok;
}

long status_kib(pid_t pid, const char* field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with(field)) return std::strtol(line.c_str() + std::string_view(field).size(), nullptr, 10);
  return 0;
}

std::vector<pid_t> children_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::vector<pid_t> out;
  for (pid_t c; in >> c;) out.push_back(c);
  return out;
}

std::set<std::string> mapped_libraries(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::set<std::string> libs;
  std::string line;
  while (std::getline(maps, line)) {
    const auto slash = line.find('/');
    if (slash == std::string::npos) continue;
    const std::string path = line.substr(slash);
    if (path.find(".so") != std::string::npos) libs.insert(path);
  }
  return libs;
}

pid_t spawn(const std::vector<std::string>& argv) {
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  return pid;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::optional<fs::path> find_program(const char* name) {
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  path += ":/usr/sbin:/sbin";
  std::stringstream parts(path);
  for (std::string dir; std::getline(parts, dir, ':');) {
    fs::path p = fs::path(dir) / name;
    if (!dir.empty() && access(p.c_str(), X_OK) == 0) return p;
  }
  return std::nullopt;
}

struct Server {
  std::function<std::vector<std::string>(int port)> argv;
  std::vector<double> ready_ms, rss_mib;
};

// Starts the server, waits for the first 200 on GET /, lets it settle and reads its memory
// (with its child processes: nginx's worker). False when it never answered.
bool measure_start(Server& s, std::set<std::string>* libs) {
  const int port = free_port();
  const auto start = Clock::now();
  const pid_t pid = spawn(s.argv(port));
  while (!get_root(port)) {
    int status = 0;
    if (Clock::now() - start > std::chrono::seconds(20) || waitpid(pid, &status, WNOHANG) == pid) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  s.ready_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  long kib = status_kib(pid, "VmRSS:");
  for (pid_t c : children_of(pid)) kib += status_kib(c, "VmRSS:");
  s.rss_mib.push_back(kib / 1024.0);
  if (libs) *libs = mapped_libraries(pid);
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  return true;
}

// User + system CPU of one run of the command, in ms.
double cpu_ms(const std::vector<std::string>& argv) {
  const pid_t pid = spawn(argv);
  int status = 0;
  rusage use{};
  wait4(pid, &status, 0, &use);
  const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return ms(use.ru_utime) + ms(use.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  const fs::path build = fs::read_symlink("/proc/self/exe").parent_path().parent_path();
  const fs::path binary = build / "quillbeat";
  const fs::path public_dir = build / "public";
  const fs::path work = fs::temp_directory_path() / ("qb-startup-" + std::to_string(getpid()));
  fs::create_directories(work / "nginx");
  const auto nginx = find_program("nginx");

  const fs::path window_binary = build / "quillbeat-window";
  const bool has_window_binary = access(window_binary.c_str(), X_OK) == 0;
  auto headless_argv = [&](const fs::path& program, int port) {
    return std::vector<std::string>{program.string(), "--port", std::to_string(port), "--data-dir", (work / "data").string(),
                                    "--public-dir", public_dir.string(), "--headless"};
  };
  Server ours;
  ours.argv = [&](int port) { return headless_argv(binary, port); };
  Server window;
  window.argv = [&](int port) { return headless_argv(window_binary, port); };
  Server theirs;
  theirs.argv = [&](int port) {
    const fs::path dir = work / "nginx";
    std::ofstream conf(dir / "nginx.conf", std::ios::trunc);
    conf << (geteuid() == 0 ? "user root;\n" : "") << "daemon off;\nmaster_process on;\nworker_processes 1;\n"
         << "pid " << (dir / "nginx.pid").string() << ";\nerror_log " << (dir / "error.log").string() << ";\n"
         << "events { worker_connections 256; }\n"
         << "http {\n  access_log off;\n  types { text/html html; }\n"
         << "  client_body_temp_path " << (dir / "body").string() << ";\n  proxy_temp_path " << (dir / "proxy").string()
         << ";\n  fastcgi_temp_path " << (dir / "fastcgi").string() << ";\n  uwsgi_temp_path " << (dir / "uwsgi").string()
         << ";\n  scgi_temp_path " << (dir / "scgi").string() << ";\n"
         << "  server { listen 127.0.0.1:" << port << "; root " << public_dir.string() << "; index index.html; }\n}\n";
    conf.close();
    return std::vector<std::string>{nginx->string(), "-p", dir.string(), "-c", (dir / "nginx.conf").string(), "-e",
                                    (dir / "error.log").string()};
  };

  std::set<std::string> libs;
  std::vector<double> help_ms, nginx_v_ms, window_help_ms;
  for (int i = 0; i < runs; ++i) {
    if (!measure_start(ours, i == 0 ? &libs : nullptr)) {
      std::fprintf(stderr, "quillbeat did not answer GET / (is %s built?)\n", binary.c_str());
      return 1;
    }
    if (nginx && !measure_start(theirs, nullptr)) {
      std::fprintf(stderr, "nginx did not answer GET / (see %s)\n", (work / "nginx" / "error.log").c_str());
      return 1;
    }
    help_ms.push_back(cpu_ms({binary.string(), "--help"}));
    if (nginx) nginx_v_ms.push_back(cpu_ms({nginx->string(), "-v"}));
    if (has_window_binary) {
      if (!measure_start(window, nullptr)) {
        std::fprintf(stderr, "quillbeat-window --headless did not answer GET /\n");
        return 1;
      }
      window_help_ms.push_back(cpu_ms({window_binary.string(), "--help"}));
    }
  }
  fs::remove_all(work);

  const double ready = median(ours.ready_ms), rss = median(ours.rss_mib), help = median(help_ms);
  std::printf("runs: %d, interleaved (quillbeat --headless, then nginx with one worker, same folder %s)\n", runs,
              public_dir.c_str());
  std::printf("exec to first 200 on GET /:   quillbeat %7.1f ms (min %.1f, max %.1f)", ready,
              *std::min_element(ours.ready_ms.begin(), ours.ready_ms.end()),
              *std::max_element(ours.ready_ms.begin(), ours.ready_ms.end()));
  if (nginx) {
    const double n = median(theirs.ready_ms);
    std::printf("   nginx %7.1f ms   ratio %.2f x (goal <= 1.5 x)\n", n, ready / n);
  } else {
    std::printf("\n");
  }
  std::printf("idle resident memory:         quillbeat %7.1f MiB (goal <= 24 MiB)", rss);
  if (nginx) std::printf("   nginx master + worker %.1f MiB\n", median(theirs.rss_mib));
  else std::printf("\n");
  std::printf("CPU of --help:                quillbeat %7.2f ms", help);
  if (nginx) {
    const double n = median(nginx_v_ms);
    std::printf("   nginx -v %.2f ms   ratio %.2f x (goal <= 3 x)\n", n, help / n);
  } else {
    std::printf("\n   (nginx not installed: scripts/install-bench-deps.sh)\n");
  }
  if (has_window_binary) {
    std::printf("for scale, quillbeat-window --headless (window libraries linked): first 200 %.1f ms, idle %.1f MiB, "
                "--help %.2f ms CPU\n",
                median(window.ready_ms), median(window.rss_mib), median(window_help_ms));
  }
  std::size_t gui = 0;
  for (const auto& l : libs) {
    for (const char* name : {"libgtk", "libwebkit", "libjavascriptcore", "libgio", "libavformat"}) {
      if (l.find(name) != std::string::npos) {
        ++gui;
        break;
      }
    }
  }
  std::printf("shared libraries mapped by the idle server: %zu (GTK, WebKitGTK, GIO or FFmpeg among them: %zu)\n",
              libs.size(), gui);
  return 0;
}
