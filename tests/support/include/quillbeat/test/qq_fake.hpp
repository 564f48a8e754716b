#pragma once
// A QQ Music stand-in for the signed music CGI ("/cgi-bin/musics.fcg"). It checks what the
// service checks: the "sign" query value, recomputed here from the exact body bytes with the
// fake's own test constants, and the "comm" block (g_tk must belong to the cookie's key).
// It then answers each named request entry through the handler registered for its module and
// method, under the entry's own key.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillbeat/common/service_settings.hpp"
#include "quillbeat/test/fake_upstream.hpp"

namespace qb::test {

struct QqCall {
  std::string key;     // the entry's name in the body ("result", "singer_info", ...)
  std::string module;
  std::string method;
  nlohmann::json param;
  nlohmann::json comm;
  FakeRequest request;
};

class QqFake {
 public:
  // Answers the value placed under the entry's key in the reply.
  using Handler = std::function<nlohmann::json(const QqCall&)>;

  QqFake();

  FakeUpstream& upstream() { return upstream_; }
  std::string base_url() const { return upstream_.base_url(); }

  // Points the QQ request roles at this fake and sets the fake's signature constants.
  void configure(ServiceSettings& settings) const;
  ServiceSettings settings() const;

  void on(std::string module, std::string method, Handler handler);
  void reply(std::string module, std::string method, nlohmann::json entry);
  // Answers every correctly signed request with this whole response instead (status tests,
  // bodies that are not JSON).
  void reply_raw(FakeResponse response);

  std::vector<QqCall> calls() const;
  std::vector<QqCall> calls(const std::string& module, const std::string& method) const;
  std::size_t request_count() const { return upstream_.count(kPath); }
  // Requests refused for a bad signature, comm block or body; tests expect none.
  std::vector<std::string> errors() const;

  static constexpr const char* kPath = "/cgi-bin/musics.fcg";

  // The fake's signature constants (test values, deliberately not the service's).
  static const std::vector<std::int64_t>& test_sign_head();
  static const std::vector<std::int64_t>& test_sign_tail();
  static const std::vector<std::int64_t>& test_sign_mask();

 private:
  FakeResponse dispatch(const FakeRequest& request);
  FakeUpstream upstream_;
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, Handler> handlers_;
  std::optional<FakeResponse> raw_;
  std::vector<QqCall> calls_;
  std::vector<std::string> errors_;
};

// The signature as the service computes it, written from the algorithm independently of the
// client library.
std::string qq_expected_sign(const std::string& body, const std::vector<std::int64_t>& head,
                             const std::vector<std::int64_t>& tail, const std::vector<std::int64_t>& mask);
// djb2 over code points, 31 bits (the "g_tk" of a music key).
std::uint32_t qq_expected_g_tk(const std::string& key);

}  // namespace qb::test
