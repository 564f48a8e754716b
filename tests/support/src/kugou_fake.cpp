#include "quillbeat/test/kugou_fake.hpp"

#include "quillbeat/common/crypto.hpp"

namespace qb::test {
namespace {

using nlohmann::json;

bool is_app_form(const std::string& path) {
  return path == KugouFake::kAllLists || path == KugouFake::kListFiles || path == KugouFake::kAddSong ||
         path == KugouFake::kDeleteSongs;
}

bool is_web_form(const std::string& path) { return path == KugouFake::kQrKey || path == KugouFake::kQrCheck; }

std::string joined(const std::map<std::string, std::string>& params) {
  std::string out;
  for (const auto& [name, value] : params)
    if (name != "signature") out += name + "=" + value;
  return out;
}

std::string header(const FakeRequest& r, std::string_view name) {
  auto value = r.headers.find(name);
  return value ? std::string(*value) : std::string();
}

}  // namespace

std::string kugou_expected_app_signature(const std::map<std::string, std::string>& params, const std::string& body,
                                         const std::string& salt) {
  return crypto::md5_hex(salt + joined(params) + body + salt);
}

std::string kugou_expected_web_signature(const std::map<std::string, std::string>& params, const std::string& salt) {
  return crypto::md5_hex(salt + joined(params) + salt);
}

std::string kugou_expected_tracker_key(const std::map<std::string, std::string>& params, const std::string& salt) {
  auto get = [&](const char* name) {
    auto it = params.find(name);
    return it == params.end() ? std::string() : it->second;
  };
  return crypto::md5_hex(get("hash") + salt + get("appid") + get("mid") + get("userid"));
}

KugouFake::KugouFake() {
  upstream_.on_any([this](const FakeRequest& r) { return dispatch(r); });
}

void KugouFake::configure(ServiceSettings& settings) const {
  for (const char* role : {"kugou_gateway", "kugou_login", "kugou_vip", "kugou_tracker", "kugou_lyrics"})
    (void)settings.set_endpoint(role, base_url());
  (void)settings.set_endpoint("kugou_cloudlist", kCloudlistBase);
  (void)settings.set_endpoint("kugou_h5", kH5Base);
  (void)settings.set_constant("kugou_app_salt", std::string(kAppSalt));
  (void)settings.set_constant("kugou_web_salt", std::string(kWebSalt));
  (void)settings.set_constant("kugou_tracker_salt", std::string(kTrackerSalt));
  (void)settings.set_constant("kugou_thash", std::string(kThash));
  (void)settings.set_constant("kugou_rf", std::string(kRf));
  (void)settings.set_constant("kugou_like_poll_ms", std::vector<std::int64_t>{5});
}

void KugouFake::on(std::string path, Handler handler) {
  std::lock_guard lock(mutex_);
  handlers_[std::move(path)] = std::move(handler);
}

void KugouFake::reply(std::string path, json body, int status) {
  on(std::move(path), [body = std::move(body), status](const KugouCall&) { return FakeResponse::json(body.dump(), status); });
}

std::vector<KugouCall> KugouFake::calls(const std::string& path) const {
  std::lock_guard lock(mutex_);
  std::vector<KugouCall> out;
  for (const auto& c : calls_)
    if (c.request.path == path) out.push_back(c);
  return out;
}

void KugouFake::clear() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

std::vector<std::string> KugouFake::errors() const {
  std::lock_guard lock(mutex_);
  return errors_;
}

std::string KugouFake::check(const KugouCall& call) const {
  const FakeRequest& r = call.request;
  const std::string& path = r.path;
  auto param = [&](const char* name) {
    auto it = call.params.find(name);
    return it == call.params.end() ? std::string() : it->second;
  };
  // A name sent twice would make the signed set ambiguous.
  std::size_t pairs = r.query.empty() ? 0 : 1;
  for (char c : r.query) pairs += c == '&';
  if (pairs != call.params.size()) return path + ": a query name is repeated";

  if (is_app_form(path) || is_web_form(path)) {
    const bool web = is_web_form(path);
    for (const char* name : {"dfid", "mid", "uuid", "appid", "clientver", "clienttime", "signature"})
      if (!call.params.contains(name)) return path + ": no " + name;
    const std::string want = web ? kugou_expected_web_signature(call.params, kWebSalt)
                                 : kugou_expected_app_signature(call.params, r.body, kAppSalt);
    if (param("signature") != want) return path + ": bad signature";
    if (header(r, "mid").empty()) return path + ": no mid header";
    if (!r.headers.find("dfid")) return path + ": no dfid header";
    const std::string router = header(r, "x-router");
    if (web) {
      if (router != upstream_.base_url().substr(std::string("http://").size())) return path + ": x-router " + router;
      if (header(r, "user-agent").find("Mozilla/5.0") != 0) return path + ": not a browser user agent";
      if (r.headers.find("kg-thash") || r.headers.find("kg-rf")) return path + ": kg- headers on the web form";
    } else {
      if (router != kCloudlistHost) return path + ": x-router " + router;
      if (header(r, "user-agent").find("Android") != 0) return path + ": not the app user agent";
      if (header(r, "kg-thash") != kThash || header(r, "kg-rf") != kRf || header(r, "kg-rc") != "1" ||
          header(r, "kg-rec") != "1")
        return path + ": kg- headers";
      if (r.method != "POST" || header(r, "content-type") != "application/json" || call.body.is_null())
        return path + ": not a JSON POST";
    }
  } else if (path == kTracker) {
    if (param("key") != kugou_expected_tracker_key(call.params, kTrackerSalt)) return path + ": bad key";
    if (header(r, "user-agent").find("Android") != 0) return path + ": not the app user agent";
  }
  return {};
}

FakeResponse KugouFake::dispatch(const FakeRequest& request) {
  KugouCall call{request, request.params, nullptr};
  if (!request.body.empty()) {
    call.body = json::parse(request.body, nullptr, false);
    if (call.body.is_discarded()) call.body = nullptr;
  }
  const std::string error = check(call);
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
    if (!error.empty()) {
      errors_.push_back(error);
    } else if (auto it = handlers_.find(request.path); it != handlers_.end()) {
      handler = it->second;
    }
  }
  if (!error.empty()) return FakeResponse::json(json{{"status", 0}, {"error", error}}.dump(), 403);
  if (!handler) return FakeResponse::json(R"({"status":0,"error":"not scripted"})", 404);
  return handler(call);
}

}  // namespace qb::test
