#include "quillbeat/common/service_settings.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "quillbeat/common/json_reader.hpp"

namespace qb {
namespace {

const std::map<std::string, std::string, std::less<>>& default_endpoints() {
  static const std::map<std::string, std::string, std::less<>> table = {
      {"netease_web", "https://music.163.com"},
      {"netease_api", "https://interface.music.163.com"},
      {"netease_api3", "https://interface3.music.163.com"},
      {"qq_web", "https://y.qq.com"},
      {"qq_cgi", "https://c.y.qq.com"},
      {"qq_signed", "https://u.y.qq.com"},
      {"qq_image", "https://y.gtimg.cn"},
      {"qq_stream", "https://ws.stream.qqmusic.qq.com"},
      // The QQ login push broker (MQTT over WebSocket, port 443).
      {"qq_push", "wss://mu.y.qq.com"},
      {"kugou_gateway", "https://gateway.kugou.com"},
      {"kugou_login", "https://login-user.kugou.com"},
      {"kugou_h5", "https://h5.kugou.com"},
      {"kugou_vip", "https://vip.kugou.com"},
      // Only its host name is used: the "x-router" value of the cloud-list calls.
      {"kugou_cloudlist", "https://cloudlist.service.kugou.com"},
      {"kugou_tracker", "https://trackercdn.kugou.com"},
      {"kugou_lyrics", "http://lyrics.kugou.com"},
      {"geo", "http://ip-api.com"},
      {"weather", "https://api.open-meteo.com"},
      {"release", "https://github.com"},
  };
  return table;
}

const std::map<std::string, ConstantValue, std::less<>>& default_constants() {
  using Numbers = std::vector<std::int64_t>;
  using Texts = std::vector<std::string>;
  static const std::map<std::string, ConstantValue, std::less<>> table = {
      {"weapi_preset_key", std::string("0CoJUm6Qyw8W8jud")},
      {"weapi_iv", std::string("0102030405060708")},
      {"weapi_public_key",
       std::string("MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQDgtQn2JZ34ZC28NWYpAUd98iZ37BUrX/aKzmFbt7clFSs6sXqHauqKWqdtLkF2KexO40H1YTX8z2lSgBBOAxLsvaklV8k4cBFK9snQXE9/DDaFt6Rr7iVZMldczhC0JNgTz+SHXT6CBHuX3e9SdB1Ua44oncaTWz7OBGLbCiK45wIDAQAB")},
      {"eapi_key", std::string("e82ckenh8dichen8")},
      {"eapi_digest_words", Texts{"nobody", "use", "md5forencrypt"}},
      {"eapi_separator", std::string("-36cd479b6b5-")},
      {"linuxapi_key", std::string("rFgB&h#%2?^eDg:Q")},
      // Identity of a desktop installation sent with eapi requests. PLACEHOLDER values of the
      // required shape, generated for this project; they identify no real device.
      {"netease_device_id", std::string("7C3A91E05B2D48F6A1C0E9B37D5F2A8640E1B9C7D3F5A2E8B4C6")},
      {"netease_client_sign",
       std::string("02:5E:7A:19:C4:3B@@@"
                   "801159E6E1ED40A3D5BC74C807650F16F773F44101C7D2DFB796325E75B3F332EED57FF659F644F"
                   "@@@@@@"
                   "9d4e2a7c1f8b3e6d0a5c9f2b7e1d4a8c3f6b0e9d2a7c5f1b8e4d3a6c0f9b2e5d")},
      // The desktop client version the client library's eapi header and cookie carry.
      {"netease_client_appver", std::string("3.1.17.204416")},
      {"qq_sign_head", Numbers{23, 14, 6, 36, 16, 40, 7, 19}},
      {"qq_sign_tail", Numbers{16, 1, 32, 12, 19, 27, 8, 5}},
      {"qq_sign_mask", Numbers{89, 39, 179, 150, 218, 82, 58, 252, 177, 52, 186, 123, 120, 64, 242, 133, 143, 161, 121, 179}},
      // QQ login push channel timings in ms: connect, CONNACK/SUBACK window, event window,
      // send, close, check budget, check overrun, back-off base, back-off cap.
      {"qq_push_timings_ms", Numbers{5000, 5000, 1500, 5000, 1000, 6000, 5000, 1500, 3000}},
      {"qq_domain", std::string("qq.com")},
      {"qq_picture_domain", std::string("qpic.cn")},
      {"kugou_app_salt", std::string("LnT6xpN3khm36zse0QzvmgTZ3waWdRSA")},
      {"kugou_web_salt", std::string("NVPh5oo715z5DIWAeQlhMDsWXXQV4hwt")},
      // The tracker key's 9-character salt, and the app-form headers kg-thash and kg-rf.
      {"kugou_tracker_salt", std::string("kgcloudv2")},
      {"kugou_thash", std::string("5d816a0")},
      {"kugou_rf", std::string("B9EDA08A64250DEFFBCADDEE00F8F25F")},
      // Step of the pauses between the liked-list reads after a like or unlike (1, 2, 3, 4 steps).
      {"kugou_like_poll_ms", Numbers{300}},
      // Suffix of the Kugou device digest: ":" app name ":kugou" (16 characters).
      {"kugou_device_suffix", std::string(":quillbeat:kugou")},
      // Fixed X-Real-IP of the NetEase like call; empty means the header is left out.
      {"netease_like_real_ip", std::string("")},
      // NetEase account client. PLACEHOLDER versions of the required shape: the eapi header's
      // "appver" (three numbers, 5 characters) and "versioncode" (3 digits). The desktop app
      // version cookie of the like call (four numbers, 12 characters) is the service's value.
      {"netease_account_appver", std::string("8.0.0")},
      {"netease_account_versioncode", std::string("140")},
      {"netease_like_appver", std::string("2.7.1.198277")},
      // The repository whose latest release the update check reads on the `release` host.
      {"release_owner", std::string("quillbeat")},
      {"release_repo", std::string("quillbeat")},
      // Update downloads: connect time-out, and the window after which a download that
      // moved fewer than 1,024 bytes a second is given up (ms; curl counts whole seconds).
      {"update_timings_ms", Numbers{10000, 30000}},
  };
  return table;
}

std::string kind_name(const ConstantValue& v) {
  switch (v.index()) {
    case 0: return "a string";
    case 1: return "an array of integers";
    default: return "an array of strings";
  }
}

std::expected<ConstantValue, std::string> constant_from_json(const nlohmann::json& j, const ConstantValue& like,
                                                             std::string_view key) {
  const std::string where = "constant \"" + std::string(key) + "\"";
  if (std::holds_alternative<std::string>(like)) {
    if (!j.is_string()) return std::unexpected(where + " must be " + kind_name(like));
    return ConstantValue(j.get<std::string>());
  }
  if (!j.is_array()) return std::unexpected(where + " must be " + kind_name(like));
  if (std::holds_alternative<std::vector<std::int64_t>>(like)) {
    std::vector<std::int64_t> out;
    for (const auto& e : j) {
      if (!e.is_number_integer()) return std::unexpected(where + " must be " + kind_name(like));
      out.push_back(e.get<std::int64_t>());
    }
    return ConstantValue(std::move(out));
  }
  std::vector<std::string> out;
  for (const auto& e : j) {
    if (!e.is_string()) return std::unexpected(where + " must be " + kind_name(like));
    out.push_back(e.get<std::string>());
  }
  return ConstantValue(std::move(out));
}

}  // namespace

bool is_valid_endpoint_base(std::string_view base) {
  std::string_view rest;
  for (std::string_view scheme : {"http://", "https://", "ws://", "wss://"}) {
    if (base.starts_with(scheme)) {
      rest = base.substr(scheme.size());
      break;
    }
  }
  if (rest.empty()) return false;
  for (char c : rest) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == ':' || c == '[' || c == ']' || c == '_';
    if (!ok) return false;
  }
  return true;
}

ServiceSettings::ServiceSettings() : endpoints_(default_endpoints()), constants_(default_constants()) {}

std::expected<void, std::string> ServiceSettings::set_endpoint(std::string_view role, std::string_view base) {
  auto it = endpoints_.find(role);
  if (it == endpoints_.end()) return std::unexpected("unknown endpoint role \"" + std::string(role) + "\"");
  if (!is_valid_endpoint_base(base))
    return std::unexpected("endpoint \"" + std::string(role) + "\" must be scheme://host[:port] without a path");
  it->second = std::string(base);
  return {};
}

std::expected<void, std::string> ServiceSettings::set_constant(std::string_view key, ConstantValue value) {
  auto it = constants_.find(key);
  if (it == constants_.end()) return std::unexpected("unknown constant \"" + std::string(key) + "\"");
  if (it->second.index() != value.index())
    return std::unexpected("constant \"" + std::string(key) + "\" must be " + kind_name(it->second));
  it->second = std::move(value);
  return {};
}

std::expected<ServiceSettings, std::string> ServiceSettings::from_json_text(std::string_view text) {
  auto parsed = json_reader::parse(text);
  if (!parsed || !parsed->is_object()) return std::unexpected("services file is not a JSON object");
  const nlohmann::json& doc = *parsed;
  ServiceSettings s;
  for (const auto& [key, value] : doc.items()) {
    if (key == "endpoints") {
      if (!value.is_object()) return std::unexpected("\"endpoints\" must be an object");
      for (const auto& [role, base] : value.items()) {
        if (!base.is_string()) return std::unexpected("endpoint \"" + role + "\" must be a string");
        if (auto r = s.set_endpoint(role, base.get<std::string>()); !r) return std::unexpected(r.error());
      }
    } else if (key == "constants") {
      if (!value.is_object()) return std::unexpected("\"constants\" must be an object");
      for (const auto& [name, v] : value.items()) {
        auto it = s.constants_.find(name);
        if (it == s.constants_.end()) return std::unexpected("unknown constant \"" + name + "\"");
        auto parsed = constant_from_json(v, it->second, name);
        if (!parsed) return std::unexpected(parsed.error());
        it->second = std::move(*parsed);
      }
    } else if (key == "ca_file") {
      if (!value.is_string()) return std::unexpected("\"ca_file\" must be a string");
      s.ca_file_ = std::filesystem::path(value.get<std::string>());
    } else {
      return std::unexpected("unknown key \"" + key + "\" in services file");
    }
  }
  return s;
}

std::expected<ServiceSettings, std::string> ServiceSettings::load_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected("cannot read services file " + file.string());
  std::ostringstream buf;
  buf << in.rdbuf();
  auto s = from_json_text(buf.str());
  if (!s) return std::unexpected(file.string() + ": " + s.error());
  return s;
}

const std::string& ServiceSettings::endpoint(std::string_view role) const {
  auto it = endpoints_.find(role);
  if (it == endpoints_.end()) throw std::out_of_range("unknown endpoint role " + std::string(role));
  return it->second;
}

std::string ServiceSettings::endpoint_host(std::string_view role) const {
  const std::string& base = endpoint(role);
  auto pos = base.find("://");
  return pos == std::string::npos ? base : base.substr(pos + 3);
}

const std::string& ServiceSettings::text(std::string_view key) const {
  auto it = constants_.find(key);
  if (it == constants_.end()) throw std::out_of_range("unknown constant " + std::string(key));
  return std::get<std::string>(it->second);
}

const std::vector<std::int64_t>& ServiceSettings::numbers(std::string_view key) const {
  auto it = constants_.find(key);
  if (it == constants_.end()) throw std::out_of_range("unknown constant " + std::string(key));
  return std::get<std::vector<std::int64_t>>(it->second);
}

const std::vector<std::string>& ServiceSettings::texts(std::string_view key) const {
  auto it = constants_.find(key);
  if (it == constants_.end()) throw std::out_of_range("unknown constant " + std::string(key));
  return std::get<std::vector<std::string>>(it->second);
}

}  // namespace qb
