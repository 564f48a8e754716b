/*
 * Serves an update manifest and downloadable assets from a fake release host, with control over
 * how fast asset bodies flow. configure points the settings at the host, serve_asset registers a
 * body and returns its manifest entry, and manifest and set_manifest publish that entry. All
 * bodies share one gate, through which a test can pause them, let single pieces pass or count what
 * was sent.
 */
#include "quillbeat/test/release_fake.hpp"

#include <algorithm>
#include <chrono>

#include "quillbeat/common/crypto.hpp"
#include "quillbeat/common/text.hpp"

namespace qb::test {

ReleaseFake::ReleaseFake() = default;

ReleaseFake::~ReleaseFake() {
  // Bodies waiting on the gate end before the server joins its threads.
  std::lock_guard lock(gate_->mutex);
  // Both waits in next_chunk test this flag, so stalled and held bodies alike wake and end early.
  gate_->closed = true;
  gate_->changed.notify_all();
}

void ReleaseFake::configure(ServiceSettings& settings, std::int64_t stall_ms) const {
  (void)settings.set_endpoint("release", upstream_.base_url());
  (void)settings.set_constant("release_owner", std::string(kOwner));
  (void)settings.set_constant("release_repo", std::string(kRepo));
  (void)settings.set_constant("update_timings_ms", std::vector<std::int64_t>{2000, stall_ms});
}

std::string ReleaseFake::manifest_path() const {
  return std::string("/") + kOwner + "/" + kRepo + "/releases/latest/download/Quillbeat-update.json";
}

std::string ReleaseFake::asset_path(const std::string& name) const {
  return std::string("/") + kOwner + "/" + kRepo + "/releases/latest/download/" + text::url_encode_component(name);
}

// The JSON is serialised here, so later changes to the caller's object do not reach the served
// reply.
void ReleaseFake::set_manifest(const nlohmann::json& manifest) {
  upstream_.on("GET", manifest_path(), [body = manifest.dump()](const FakeRequest&) { return FakeResponse::json(body); });
}

// A null asset leaves "assets" empty, giving a manifest that offers nothing to download.
nlohmann::json ReleaseFake::manifest(const std::string& version, nlohmann::json asset) {
  nlohmann::json m{{"version", version}, {"notes", "修复若干问题"}, {"summary", "小更新"}, {"assets", nlohmann::json::object()}};
  if (!asset.is_null()) m["assets"]["ios-arm64"] = std::move(asset);
  return m;
}

nlohmann::json ReleaseFake::serve_asset(const std::string& name, std::shared_ptr<const std::string> bytes,
                                        AssetOptions options) {
  // The handlers hold the gate by shared pointer and so do not depend on this object.
  auto gate = gate_;
  upstream_.on("GET", asset_path(name), [bytes, options, gate](const FakeRequest&) {
    FakeResponse res;
    res.headers.add("Content-Type", "application/octet-stream");
    if (options.content_length) res.content_length = bytes->size();
    // Created per request, so every download starts at byte 0.
    auto pos = std::make_shared<std::size_t>(0);
    res.next_chunk = [bytes, options, gate, pos]() -> std::optional<std::string> {
      if (*pos >= bytes->size()) return std::nullopt;
      std::unique_lock lock(gate->mutex);
      // Simulates a transfer that goes silent: no bytes for up to 60 seconds, then the body ends
      // short.
      if (options.stall_after && *pos >= *options.stall_after) {
        gate->changed.wait_for(lock, std::chrono::seconds(60), [&] { return gate->closed; });
        return std::nullopt;
      }
      gate->changed.wait_for(lock, std::chrono::seconds(60),
                             [&] { return gate->closed || !gate->held || gate->allowance > 0; });
      if (gate->closed) return std::nullopt;
      if (gate->held) --gate->allowance;
      std::size_t n = std::min(options.piece, bytes->size() - *pos);
      // Trims the piece to land exactly on the stall point: with piece 1000 and stall_after 2500
      // the sizes are 1000, 1000 and 500.
      if (options.stall_after) n = std::min<std::size_t>(n, *options.stall_after - *pos);
      ++gate->sent;
      gate->changed.notify_all();
      std::string piece = bytes->substr(*pos, n);
      *pos += n;
      return piece;
    };
    return res;
  });
  return {{"name", name}, {"size", bytes->size()}, {"sha512", sha512_base64(*bytes)}};
}

void ReleaseFake::hold() {
  std::lock_guard lock(gate_->mutex);
  gate_->held = true;
  // Drops unused credit, so nothing more passes until release is called.
  gate_->allowance = 0;
}

// Each credit lets one piece through while the gate is held, whichever download takes it first.
void ReleaseFake::release(std::size_t pieces) {
  std::lock_guard lock(gate_->mutex);
  gate_->allowance += pieces;
  gate_->changed.notify_all();
}

void ReleaseFake::release_all() {
  std::lock_guard lock(gate_->mutex);
  gate_->held = false;
  gate_->changed.notify_all();
}

std::size_t ReleaseFake::pieces_sent() const {
  std::lock_guard lock(gate_->mutex);
  return gate_->sent;
}

// The 64-byte digest becomes 128 hex characters here and 88 base64 characters in sha512_base64,
// the form serve_asset puts in its entry.
std::string ReleaseFake::sha512_hex(const std::string& bytes) {
  crypto::Sha512 sha;
  sha.update(bytes);
  return crypto::hex_lower(sha.finish());
}

std::string ReleaseFake::sha512_base64(const std::string& bytes) {
  crypto::Sha512 sha;
  sha.update(bytes);
  return crypto::base64_encode(sha.finish());
}

}  // namespace qb::test
