/*
 * Plays the QQ Music endpoint for tests and checks each request as strictly as it answers it.
 * configure points a client at this fake and gives it the test sign tables; dispatch then
 * recomputes the signature from the same tables, validates the body, records the calls and builds
 * the reply from registered handlers. Handlers, recorded calls, errors and the raw reply share one
 * mutex, so tests can script and inspect while requests arrive.
 */
#include "quillbeat/test/qq_fake.hpp"

#include "quillbeat/common/crypto.hpp"
#include "quillbeat/common/text.hpp"

namespace qb::test {

using nlohmann::json;

// The digest has 40 hex characters, at positions 0 to 39, so 41 is skipped and these eight entries
// yield seven characters.
const std::vector<std::int64_t>& QqFake::test_sign_head() {
  static const std::vector<std::int64_t> v{3, 38, 0, 41, 17, 22, 9, 31};  // one beyond the digest
  return v;
}

// Every position must lie in 0 to 39, because the tail is read with a throwing at(); 39 is the
// last valid one.
const std::vector<std::int64_t>& QqFake::test_sign_tail() {
  static const std::vector<std::int64_t> v{39, 2, 11, 25, 4, 30, 18, 7};
  return v;
}

// Twenty values, one for each byte of a SHA-1 digest; a shorter table would make mask.at throw.
const std::vector<std::int64_t>& QqFake::test_sign_mask() {
  static const std::vector<std::int64_t> v{17, 250, 3, 96, 201, 44, 128, 7, 99, 160, 61, 222, 5, 140, 73, 255, 0, 38, 190, 11};
  return v;
}

// Joins "zzc", the head characters, the base64 of the masked digest without its symbols, and the
// tail characters, then lowercases it all. Twenty bytes give at most 27 base64 characters besides
// padding, so the test tables produce at most 3 + 7 + 27 + 8 = 45 characters.
std::string qq_expected_sign(const std::string& body, const std::vector<std::int64_t>& head,
                             const std::vector<std::int64_t>& tail, const std::vector<std::int64_t>& mask) {
  const std::string digest = crypto::sha1(body);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char c : digest) {
    hex += kHex[c >> 4];
    hex += kHex[c & 15];
  }
  std::string sig = "zzc";
  for (auto p : head)
    if (p >= 0 && static_cast<std::size_t>(p) < hex.size()) sig += hex[static_cast<std::size_t>(p)];
  std::string xored;
  for (std::size_t i = 0; i < 20; ++i) {
    // Turns two hex digits back into a byte: with "1F" first and a first mask value of 17, 31 ^ 17
    // gives 14.
    const int byte = std::stoi(hex.substr(2 * i, 2), nullptr, 16);
    xored += static_cast<char>(byte ^ static_cast<int>(mask.at(i)));
  }
  for (char c : crypto::base64_encode(xored))
    if (c != '+' && c != '/' && c != '=' && c != '\\') sig += c;
  for (auto p : tail) sig += hex.at(static_cast<std::size_t>(p));
  return text::to_lower_ascii(sig);
}

// Hashes code points rather than bytes, wrapping at 32 bits and keeping the low 31. "a" gives 5381
// * 33 + 97 = 177670; an empty key gives 5381.
std::uint32_t qq_expected_g_tk(const std::string& key) {
  std::uint32_t h = 5381;
  for (std::size_t i = 0; i < key.size();) {
    const auto c = static_cast<unsigned char>(key[i]);
    std::uint32_t cp = c;
    std::size_t len = 1;
    if (c >= 0xF0) {
      cp = c & 0x07;
      len = 4;
    } else if (c >= 0xE0) {
      cp = c & 0x0F;
      len = 3;
    } else if (c >= 0xC0) {
      cp = c & 0x1F;
      len = 2;
    }
    // Each continuation byte adds six bits: C3 A9 becomes (3 << 6) | 0x29 = 233. A sequence cut
    // off by the end of the key uses only the bytes present.
    for (std::size_t k = 1; k < len && i + k < key.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(key[i + k]) & 0x3F);
    h = h * 33 + cp;
    i += len;
  }
  return h & 0x7fffffff;
}

QqFake::QqFake() {
  // The handler keeps this pointer, so the fake must stay at one address while upstream_ can call
  // it.
  upstream_.on_any([this](const FakeRequest& r) { return dispatch(r); });
}

void QqFake::configure(ServiceSettings& settings) const {
  for (const char* role : {"qq_signed", "qq_cgi", "qq_web"}) (void)settings.set_endpoint(role, base_url());
  (void)settings.set_constant("qq_sign_head", test_sign_head());
  (void)settings.set_constant("qq_sign_tail", test_sign_tail());
  (void)settings.set_constant("qq_sign_mask", test_sign_mask());
}

ServiceSettings QqFake::settings() const {
  ServiceSettings s;
  configure(s);
  return s;
}

void QqFake::on(std::string module, std::string method, Handler handler) {
  std::lock_guard lock(mutex_);
  // Registering the same module and method again replaces the earlier handler.
  handlers_[{std::move(module), std::move(method)}] = std::move(handler);
}

void QqFake::reply(std::string module, std::string method, json entry) {
  on(std::move(module), std::move(method), [entry = std::move(entry)](const QqCall&) { return entry; });
}

// Overrides every handler once set, but only for requests that pass all checks; their calls are
// still recorded.
void QqFake::reply_raw(FakeResponse response) {
  std::lock_guard lock(mutex_);
  raw_ = std::move(response);
}

std::vector<QqCall> QqFake::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<QqCall> QqFake::calls(const std::string& module, const std::string& method) const {
  std::lock_guard lock(mutex_);
  std::vector<QqCall> out;
  for (const auto& c : calls_)
    if (c.module == module && c.method == method) out.push_back(c);
  return out;
}

std::vector<std::string> QqFake::errors() const {
  std::lock_guard lock(mutex_);
  return errors_;
}

// Checks run in order and stop at the first failure, which is logged and answered with status 400.
// A wrong path gets a plain 404 and is not logged. Calls are recorded only after every entry has
// passed, so a rejected request leaves none behind.
FakeResponse QqFake::dispatch(const FakeRequest& request) {
  // Takes mutex_ itself, so it is used only where the lock is not held.
  auto fail = [&](std::string why) {
    std::lock_guard lock(mutex_);
    errors_.push_back(request.path + ": " + why);
    return FakeResponse::json(json{{"code", 2001}, {"msg", "fake: " + why}}.dump(), 400);
  };
  if (request.path != kPath) return FakeResponse::json(R"({"code":404})", 404);
  if (request.method != "POST") return fail("not a POST");

  auto sign = request.params.find("sign");
  if (sign == request.params.end()) return fail("no sign");
  if (sign->second != qq_expected_sign(request.body, test_sign_head(), test_sign_tail(), test_sign_mask()))
    return fail("sign mismatch");

  // With exceptions turned off, malformed text yields a discarded value, which fails the object
  // test.
  json body = json::parse(request.body, nullptr, false);
  if (!body.is_object()) return fail("body is not a JSON object");
  // What was signed must be what a key-ordered compact writer produces.
  if (body.dump() != request.body) return fail("body is not compact key-ordered JSON");

  const json* comm = body.contains("comm") ? &body["comm"] : nullptr;
  if (!comm || !comm->is_object()) return fail("no comm block");
  if (!comm->value("ct", json()).is_number_integer() || !comm->value("cv", json()).is_number_integer() ||
      !comm->value("chid", json()).is_string())
    return fail("comm lacks ct, cv or chid");
  // The null default lets a missing guid fail the type check instead of throwing.
  const json guid = comm->value("guid", json());
  if (!guid.is_string() || guid.get<std::string>().size() != 32 ||
      guid.get<std::string>().find_first_not_of("ABCDEF1234567890") != std::string::npos)
    return fail("comm guid is not 32 characters of ABCDEF1234567890");
  if (comm->contains("uin")) {
    // A logged-in request: the account and g_tk must match the cookie's account and key.
    std::map<std::string, std::string> cookie;
    // Splits on ';', trims each pair and cuts at its first '=', so "k=a=b" stores "a=b" under "k".
    // Pairs without '=' are dropped.
    std::string_view rest = request.headers.find("cookie").value_or("");
    while (!rest.empty()) {
      auto semi = rest.find(';');
      std::string_view pair = rest.substr(0, semi);
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
      pair = text::trim(pair);
      auto eq = pair.find('=');
      if (eq != std::string_view::npos) cookie[std::string(pair.substr(0, eq))] = std::string(pair.substr(eq + 1));
    }
    const json uin = (*comm)["uin"];
    if (!uin.is_string() || cookie["uin"] != uin.get<std::string>()) return fail("comm uin differs from the cookie");
    const json g_tk = comm->value("g_tk", json());
    if (!g_tk.is_number_unsigned() || g_tk.get<std::uint64_t>() != qq_expected_g_tk(cookie["qqmusic_key"]))
      return fail("comm g_tk does not belong to the cookie's key");
  }

  std::vector<QqCall> entries;
  for (auto& [key, value] : body.items()) {
    if (key == "comm") continue;
    if (!value.is_object() || !value.contains("module") || !value["module"].is_string() || !value.contains("method") ||
        !value["method"].is_string() || !value.contains("param") || !value["param"].is_object())
      return fail("entry \"" + key + "\" is not {module, method, param}");
    QqCall call;
    call.key = key;
    call.module = value["module"];
    call.method = value["method"];
    call.param = value["param"];
    call.comm = *comm;
    call.request = request;
    entries.push_back(std::move(call));
  }

  // Handlers and the raw reply are copied under the lock and run after it is released, so a
  // handler may itself call on, calls or errors. handlers[i] belongs to entries[i]; an
  // unregistered pair gets an empty Handler, which becomes a 404 entry inside a successful reply.
  std::vector<std::pair<std::string, Handler>> handlers;
  std::optional<FakeResponse> raw;
  {
    std::lock_guard lock(mutex_);
    for (const auto& call : entries) {
      calls_.push_back(call);
      auto it = handlers_.find({call.module, call.method});
      handlers.emplace_back(call.key, it == handlers_.end() ? Handler() : it->second);
    }
    raw = raw_;
  }
  if (raw) return *raw;

  json reply{{"code", 0}, {"ts", 1700000000000LL}};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& [key, handler] = handlers[i];
    reply[key] = handler ? handler(entries[i]) : json{{"code", 404}, {"msg", "fake: no handler"}};
  }
  return FakeResponse::json(reply.dump());
}

}  // namespace qb::test
