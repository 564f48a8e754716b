// Start-up figures of the quillbeat binary: time from exec to the first successful GET "/"
// and the resident memory once idle. Prints medians over repeated runs.
//
//   build/bench/startup_bench [runs]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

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

long rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 20;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  const std::filesystem::path binary = self.parent_path().parent_path() / "quillbeat";
  const std::filesystem::path data = std::filesystem::temp_directory_path() / ("qb-startup-" + std::to_string(getpid()));

  std::vector<double> ready_ms, rss_mib;
  for (int i = 0; i < runs; ++i) {
    const int port = free_port();
    const std::string port_text = std::to_string(port), data_text = data.string();
    const auto start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      execl(binary.c_str(), "quillbeat", "--port", port_text.c_str(), "--data-dir", data_text.c_str(), "--headless",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    while (!get_root(port)) {
      if (Clock::now() - start > std::chrono::seconds(10)) {
        std::fprintf(stderr, "server did not answer\n");
        kill(pid, SIGKILL);
        return 1;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ready_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    rss_mib.push_back(rss_kib(pid) / 1024.0);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
  std::filesystem::remove_all(data);
  std::printf("runs: %d\n", runs);
  std::printf("ready to answer GET / after exec: median %.1f ms (min %.1f, max %.1f)\n", median(ready_ms),
              *std::min_element(ready_ms.begin(), ready_ms.end()), *std::max_element(ready_ms.begin(), ready_ms.end()));
  std::printf("idle resident memory: median %.1f MiB\n", median(rss_mib));
  return 0;
}
