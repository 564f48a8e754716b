#include "quillbeat/test/netease_fake.hpp"

#include <algorithm>

#include "quillbeat/common/crypto.hpp"

namespace qb::test {

const char* const kTestWeapiPrivateKeyPem = R"(-----BEGIN PRIVATE KEY-----
MIICeAIBADANBgkqhkiG9w0BAQEFAASCAmIwggJeAgEAAoGBAOfUKQFg77lANukY
Up3qS8+Mumf8LGK7MpUkh9fn7emcghvcI1WFfIHN4dCi2iFPJaC0ibupMxxFgUbW
NutugjOfluhx9VFs9poA4YKq40LLPaZ7T8KKwIjJSNdH6ctFxWUR16tdOVxcYI84
69Zcr0y0Ba2t8tb3Glez3zLji55VAgMBAAECgYA/+EcoXjtH/vQn9dI2SQSKTObS
8r68r7MRfHcPmKwJnmo4jdIiMydcGheJnqZaMqDLa4XmBpZX4sX9afbVmDTMy2+H
xnF2CV8NSymQn9JaWSumt3BIP5eXv/ZzOz9ITcj9H01HGVkgY7cXf8UgpUHUuPT7
FvGuNEEb1FxzMxbkMQJBAPiRsAf5VVREjcdv9G2qrD2+ZiAJRgiR3KlubmVH/A8s
ed5U5wsuSvsikuDRBqbY7qCpFh/16FFT7MJGDMEDNcsCQQDuwlubSXDCf1S6rVqw
629DEGHHKNHJeZiYYDmi5M1/2fB2k7hkYuy7VtrlJdjoB0Ndr4vkGmrayRPyjpD9
+vhfAkEA63QdOcBtmpABeNxMvaEA3M/BLzF5nF6GlhvcCKZCViE8I2VrIcUtE2wx
kzGMynkMuTTRl165PGhyCaiPJjmjNwJBAMaYA3p268PcBa4A456lNjaiObJe0aCz
86lK4KYNiqD9tnXrCUT2w9JPvGM9x923rOEQU1u4XYj+GAl5bEDVsCECQQCnT4ue
g0Vfx6XzfTk0dOzYaXXOhGg2z7oablLwB8LuocYaIG/QeHSF3HmU2s8JvPMaVIQw
B5Ij9oiaVUoNdR8I
-----END PRIVATE KEY-----
)";

const char* const kTestWeapiPublicKeySpki = "MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQDn1CkBYO+5QDbpGFKd6kvPjLpn/CxiuzKVJIfX5+3pnIIb3CNVhXyBzeHQotohTyWgtIm7qTMcRYFG1jbrboIzn5bocfVRbPaaAOGCquNCyz2me0/CisCIyUjXR+nLRcVlEderXTlcXGCPOOvWXK9MtAWtrfLW9xpXs98y44ueVQIDAQAB";

using nlohmann::json;

std::optional<std::string> decrypt_eapi_params(const std::string& hex_params, const ServiceSettings& settings) {
  auto cipher = crypto::hex_decode(hex_params);
  if (!cipher) return std::nullopt;
  return crypto::aes128_ecb_decrypt(*cipher, settings.text("eapi_key"));
}

std::optional<std::string> decrypt_weapi(const std::string& params, const std::string& enc_sec_key,
                                         const ServiceSettings& settings) {
  auto rsa_cipher = crypto::hex_decode(enc_sec_key);
  if (!rsa_cipher) return std::nullopt;
  auto reversed_key = crypto::rsa_raw_private(*rsa_cipher, kTestWeapiPrivateKeyPem);
  if (!reversed_key) return std::nullopt;
  // The key was sent reversed and may have lost leading zero bytes; it is 16 ASCII bytes.
  std::string key = *reversed_key;
  if (key.size() > 16) return std::nullopt;
  key.insert(key.begin(), 16 - key.size(), '\0');
  std::reverse(key.begin(), key.end());
  auto outer = crypto::base64_decode(params);
  if (!outer) return std::nullopt;
  const std::string& iv = settings.text("weapi_iv");
  auto first = crypto::aes128_cbc_decrypt(*outer, key, iv);
  if (!first) return std::nullopt;
  auto inner = crypto::base64_decode(*first);
  if (!inner) return std::nullopt;
  return crypto::aes128_cbc_decrypt(*inner, settings.text("weapi_preset_key"), iv);
}

std::optional<std::string> decrypt_linuxapi(const std::string& hex_eparams, const ServiceSettings& settings) {
  auto cipher = crypto::hex_decode(hex_eparams);
  if (!cipher) return std::nullopt;
  return crypto::aes128_ecb_decrypt(*cipher, settings.text("linuxapi_key"));
}

// Test values that differ from the defaults, so a client that ignored its settings fails here.
void set_test_constants(ServiceSettings& s) {
  (void)s.set_constant("weapi_public_key", std::string(kTestWeapiPublicKeySpki));
  (void)s.set_constant("weapi_preset_key", std::string("TestPresetKey016"));
  (void)s.set_constant("weapi_iv", std::string("1029384756473829"));
  (void)s.set_constant("eapi_key", std::string("testeapikey00016"));
  (void)s.set_constant("eapi_digest_words", std::vector<std::string>{"tester", "xyz", "digestwords12"});
  (void)s.set_constant("eapi_separator", std::string("-0a1b2c3d4e5-"));
  (void)s.set_constant("linuxapi_key", std::string("Test!linux#Key16"));
}

NeteaseFake::NeteaseFake() {
  set_test_constants(constants_);
  upstream_.on_any([this](const FakeRequest& r) { return dispatch(r); });
}

void set_example_netease_keys(ServiceSettings& settings) {
  for (auto [key, value] : {std::pair{"weapi_preset_key", "Tq4xRb7LpZ2vNk9w"},
                            {"weapi_iv", "9384756102938475"},
                            {"eapi_key", "q7mvzt3xa9pwle5r"},
                            {"linuxapi_key", "Wk$7pL!zN3@qT*9m"}})
    (void)settings.set_constant(key, std::string(value));
}

void NeteaseFake::configure(ServiceSettings& settings) const {
  for (const char* role : {"netease_web", "netease_api", "netease_api3"}) (void)settings.set_endpoint(role, base_url());
  set_test_constants(settings);
}

ServiceSettings NeteaseFake::settings() const {
  ServiceSettings s;
  configure(s);
  return s;
}

void NeteaseFake::on(std::string path, Handler handler) {
  std::lock_guard lock(mutex_);
  handlers_[std::move(path)] = std::move(handler);
}

void NeteaseFake::reply(std::string path, json body) {
  on(std::move(path), [body = std::move(body)](const NeteaseCall&) { return FakeResponse::json(body.dump()); });
}

std::vector<NeteaseCall> NeteaseFake::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<NeteaseCall> NeteaseFake::calls(const std::string& path) const {
  std::lock_guard lock(mutex_);
  std::vector<NeteaseCall> out;
  for (const auto& c : calls_)
    if (c.path == path) out.push_back(c);
  return out;
}

std::vector<std::string> NeteaseFake::errors() const {
  std::lock_guard lock(mutex_);
  return errors_;
}

FakeResponse NeteaseFake::dispatch(const FakeRequest& request) {
  NeteaseCall call;
  call.request = request;
  const auto form = request.form();
  auto fail = [&](std::string why) {
    std::lock_guard lock(mutex_);
    errors_.push_back(request.path + ": " + why);
    return FakeResponse::json(json{{"code", 400}, {"msg", "fake: " + why}}.dump(), 400);
  };

  if (request.path.starts_with("/eapi/")) {
    call.scheme = NeteaseCall::Scheme::Eapi;
    auto it = form.find("params");
    if (it == form.end()) return fail("eapi request without params");
    auto plain = decrypt_eapi_params(it->second, constants_);
    if (!plain) return fail("eapi params do not decrypt");
    const std::string sep = constants_.text("eapi_separator");
    auto a = plain->find(sep);
    auto b = a == std::string::npos ? a : plain->rfind(sep);
    if (a == std::string::npos || b == a) return fail("eapi text is not path, json and digest");
    std::string path = plain->substr(0, a);
    std::string text = plain->substr(a + sep.size(), b - a - sep.size());
    std::string digest = plain->substr(b + sep.size());
    const auto& words = constants_.texts("eapi_digest_words");
    if (crypto::md5_hex(words[0] + path + words[1] + text + words[2]) != digest) return fail("eapi digest mismatch");
    if ("/eapi/" + path.substr(std::min<std::size_t>(path.size(), 5)) != request.path)
      return fail("eapi path differs from the address");
    call.path = path;
    call.params = json::parse(text, nullptr, false);
    if (call.params.is_discarded()) return fail("eapi parameters are not JSON");
  } else if (request.path.starts_with("/weapi/")) {
    call.scheme = NeteaseCall::Scheme::Weapi;
    auto p = form.find("params");
    auto k = form.find("encSecKey");
    if (p == form.end() || k == form.end()) return fail("weapi request without params or encSecKey");
    auto plain = decrypt_weapi(p->second, k->second, constants_);
    if (!plain) return fail("weapi body does not decrypt");
    call.path = request.path;
    call.params = json::parse(*plain, nullptr, false);
    if (call.params.is_discarded()) return fail("weapi parameters are not JSON");
  } else if (request.path == "/api/linux/forward") {
    call.scheme = NeteaseCall::Scheme::Linuxapi;
    auto e = form.find("eparams");
    if (e == form.end()) return fail("linuxapi request without eparams");
    auto plain = decrypt_linuxapi(e->second, constants_);
    if (!plain) return fail("linuxapi body does not decrypt");
    json outer = json::parse(*plain, nullptr, false);
    if (!outer.is_object() || !outer.contains("url") || !outer["url"].is_string())
      return fail("linuxapi text is not {method, params, url}");
    std::string url = outer["url"];
    auto scheme_end = url.find("://");
    auto path_start = scheme_end == std::string::npos ? 0 : url.find('/', scheme_end + 3);
    call.path = path_start == std::string::npos ? "/" : url.substr(path_start);
    call.params = outer.value("params", json::object());
  } else {
    call.scheme = NeteaseCall::Scheme::Plain;
    call.path = request.path;
    call.params = json::object();
    for (const auto& [k, v] : form) call.params[k] = v;
  }

  Handler handler;
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
    auto it = handlers_.find(call.path);
    if (it != handlers_.end()) handler = it->second;
  }
  if (!handler) return FakeResponse::json(json{{"code", 404}, {"msg", "fake: no handler for " + call.path}}.dump(), 404);
  return handler(call);
}

}  // namespace qb::test
