#pragma once
// The release host: the latest release's manifest "Quillbeat-update.json" and its asset files,
// served the way a release host serves them, with control over piece size, Content-Length,
// pacing (pieces held until the test lets them go) and a stall in the middle of a body.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "quillbeat/common/service_settings.hpp"
#include "quillbeat/test/fake_upstream.hpp"

namespace qb::test {

struct AssetOptions {
  std::size_t piece = 64 * 1024;
  bool content_length = true;                // false: chunked, no declared length
  std::optional<std::uint64_t> stall_after;  // bytes sent before the body stops moving
};

class ReleaseFake {
 public:
  ReleaseFake();
  ~ReleaseFake();
  ReleaseFake(const ReleaseFake&) = delete;
  ReleaseFake& operator=(const ReleaseFake&) = delete;

  FakeUpstream& upstream() { return upstream_; }
  std::string base_url() const { return upstream_.base_url(); }

  // Points the release role, owner and repository at this fake, with this stall window
  // (whole seconds count; short only where a test waits for a stall).
  void configure(ServiceSettings& settings, std::int64_t stall_ms = 30'000) const;

  std::string manifest_path() const;
  std::string asset_path(const std::string& name) const;  // the name percent-encoded

  void set_manifest(const nlohmann::json& manifest);
  // A manifest of this version whose "ios-arm64" asset is `asset` (pass null for none).
  static nlohmann::json manifest(const std::string& version, nlohmann::json asset);
  // Serves the bytes under the name and answers the manifest entry {"name", "size", "sha512"
  // (Base64)} for them.
  nlohmann::json serve_asset(const std::string& name, std::shared_ptr<const std::string> bytes,
                             AssetOptions options = {});

  // While held, every body piece waits for release(); release(n) lets n more go.
  void hold();
  void release(std::size_t pieces);
  void release_all();
  // Pieces sent so far by all asset bodies.
  std::size_t pieces_sent() const;

  static std::string sha512_hex(const std::string& bytes);
  static std::string sha512_base64(const std::string& bytes);

  static constexpr const char* kOwner = "qb-owner";
  static constexpr const char* kRepo = "qb-repo";

 private:
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool closed = false;
    std::size_t allowance = 0;
    std::size_t sent = 0;
  };
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
  FakeUpstream upstream_;
};

}  // namespace qb::test
