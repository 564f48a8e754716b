// Update download figures: a large installer from the release fake on loopback through the
// real server's update job (SHA-512 and size checked while streaming, .part then rename),
// beside `curl -o FILE` of the same address plus `sha512sum FILE` in the same run.
// Prints figures; asserts nothing.
//
//   update_download_bench [--size-mib N] [--rounds N]

#include <chrono>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillbeat/test/release_fake.hpp"
#include "quillbeat/test/temp_dir.hpp"
#include "quillbeat/test/test_server.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::shared_ptr<const std::string> make_payload(std::size_t size) {
  std::string bytes(size, '\0');
  std::mt19937_64 random(20261217);
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    const std::uint64_t v = random();
    std::memcpy(&bytes[i], &v, 8);
  }
  return std::make_shared<const std::string>(std::move(bytes));
}

// Seconds from the start request until the job is ready; negative when it failed.
double run_job(qb::test::TestServer& server) {
  const auto start = Clock::now();
  auto started = server.request("POST", "/api/update/download");
  if (!started || started->status != 200) return -1;
  const std::string id = json::parse(started->body).value("id", "");
  for (;;) {
    auto status = server.get("/api/update/download/status?id=" + id);
    if (!status) return -1;
    const json job = json::parse(status->body, nullptr, false);
    if (job.value("status", "") == "ready") return seconds_since(start);
    if (job.value("status", "") == "error") {
      std::fprintf(stderr, "job failed: %s\n", job.value("error", "").c_str());
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

double run_command(const std::string& command) {
  const auto start = Clock::now();
  if (std::system(command.c_str()) != 0) return -1;
  return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t size_mib = 256;
  int rounds = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--size-mib") size_mib = std::strtoul(argv[i + 1], nullptr, 10);
    if (flag == "--rounds") rounds = std::atoi(argv[i + 1]);
  }
  const std::size_t size = size_mib << 20;
  auto payload = make_payload(size);

  qb::test::ReleaseFake release;
  qb::ServiceSettings settings;
  release.configure(settings);
  json asset = release.serve_asset("Quillbeat-bench.ipa", payload, qb::test::AssetOptions{256 * 1024, true, std::nullopt});
  const std::string url = release.base_url() + release.asset_path("Quillbeat-bench.ipa");
  qb::test::TempDir scratch;
  const std::string out = (scratch.path() / "curl.ipa").string();

  std::printf("update download: %zu MiB from the release fake on loopback, %d rounds\n", size_mib, rounds);
  std::printf("%-6s %12s %12s %12s %12s %12s %8s\n", "round", "job s", "job MiB/s", "curl s", "sha512sum s",
              "curl+sum s", "ratio");
  std::vector<double> ratios;
  for (int round = 1; round <= rounds; ++round) {
    // A fresh server each round: the job for one version runs once.
    std::unique_ptr<qb::test::TestServer> server = std::make_unique<qb::test::TestServer>(settings);
    release.set_manifest(qb::test::ReleaseFake::manifest("2.1." + std::to_string(round), asset));
    const double job = run_job(*server);
    server.reset();
    const double curl = run_command("curl -s -o '" + out + "' '" + url + "'");
    const double sum = run_command("sha512sum '" + out + "' > /dev/null");
    std::filesystem::remove(out);
    if (job < 0 || curl < 0 || sum < 0) {
      std::printf("%-6d failed\n", round);
      continue;
    }
    const double ratio = job / (curl + sum);
    ratios.push_back(ratio);
    std::printf("%-6d %12.3f %12.1f %12.3f %12.3f %12.3f %8.3f\n", round, job, size_mib / job, curl, sum, curl + sum,
                ratio);
  }
  if (!ratios.empty()) {
    std::sort(ratios.begin(), ratios.end());
    std::printf("median ratio job / (curl + sha512sum): %.3f (goal: at most 1.1)\n", ratios[ratios.size() / 2]);
  }
  return 0;
}
