// What the window tests share: where artifacts go, running a function in the page, and waiting
// on page state.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "webkit_shell.hpp"

namespace qb::mobile::window_test {

inline std::filesystem::path binary_dir() {
  const char* dir = std::getenv("QB_BINARY_DIR");
  return dir ? dir : ".";
}

// The page function's answer as JSON, or {"test-error": why}.
inline nlohmann::json in_page(WebKitShell& shell, const std::string& body) {
  using namespace std::chrono_literals;
  auto f = shell.run_page_function(body);
  if (f.wait_for(60s) != std::future_status::ready) return nlohmann::json{{"test-error", "timed out"}};
  auto r = f.get();
  if (!r) return nlohmann::json{{"test-error", r.error()}};
  return nlohmann::json::parse(*r, nullptr, false);
}

template <class Pred>
bool eventually(Pred pred, std::chrono::seconds limit = std::chrono::seconds(120)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace qb::mobile::window_test
