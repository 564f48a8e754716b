#pragma once
// A NetEase Cloud Music stand-in that reads requests the way the service does: it decrypts
// eapi, weapi and linuxapi bodies with the test constants, checks the eapi digest, and hands
// the decoded parameters to the handler registered for the call's path.

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillbeat/common/service_settings.hpp"
#include "quillbeat/test/fake_upstream.hpp"

namespace qb::test {

// A test-only RSA key pair for weapi (never a service's key).
extern const char* const kTestWeapiPrivateKeyPem;
extern const char* const kTestWeapiPublicKeySpki;

// Sets the weapi preset key and IV, the eapi key and the linuxapi key to the values of the
// worked examples older vectors were computed with (not the services' values).
void set_example_netease_keys(ServiceSettings& settings);

struct NeteaseCall {
  enum class Scheme { Eapi, Weapi, Linuxapi, Plain };
  Scheme scheme = Scheme::Plain;
  // eapi: the "/api/..." path inside the encrypted text; linuxapi: the path of the forwarded
  // "url"; weapi and plain: the request's own path.
  std::string path;
  nlohmann::json params;  // the decrypted parameters (plain: the form fields as strings)
  FakeRequest request;
};

class NeteaseFake {
 public:
  using Handler = std::function<FakeResponse(const NeteaseCall&)>;

  NeteaseFake();

  FakeUpstream& upstream() { return upstream_; }
  std::string base_url() const { return upstream_.base_url(); }

  // Points every NetEase role at this fake and sets the test weapi key.
  void configure(ServiceSettings& settings) const;
  ServiceSettings settings() const;

  // Handler for a call path (see NeteaseCall::path); later registrations win.
  void on(std::string path, Handler handler);
  // A handler answering the same JSON every time.
  void reply(std::string path, nlohmann::json body);

  std::vector<NeteaseCall> calls() const;
  std::vector<NeteaseCall> calls(const std::string& path) const;
  // Requests that failed to decrypt or whose digest did not match; tests expect none.
  std::vector<std::string> errors() const;

 private:
  FakeResponse dispatch(const FakeRequest& request);
  FakeUpstream upstream_;
  ServiceSettings constants_;
  mutable std::mutex mutex_;
  std::map<std::string, Handler> handlers_;
  std::vector<NeteaseCall> calls_;
  std::vector<std::string> errors_;
};

// Independent decoders of the three forms, for tests that check the wire format directly.
std::optional<std::string> decrypt_eapi_params(const std::string& hex_params, const ServiceSettings& settings);
std::optional<std::string> decrypt_weapi(const std::string& params, const std::string& enc_sec_key,
                                         const ServiceSettings& settings);
std::optional<std::string> decrypt_linuxapi(const std::string& hex_eparams, const ServiceSettings& settings);

}  // namespace qb::test
