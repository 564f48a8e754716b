// quillbeat-fake-services: the outside services for the page's browser tests, in one process.
//
//   quillbeat-fake-services --services-out FILE
//
// Starts the NetEase, QQ Music and Kugou fakes, the QQ login push broker and a plain media host (a generated WAV at
// "/audio.wav", three minute-long demo songs at "/demo/1.wav" to "/demo/3.wav", a PNG cover at
// "/cover.png"), writes a services file that points every role of the server at them, and
// prints one line:
//   Fake services ready: control http://127.0.0.1:PORT media http://127.0.0.1:PORT
// Replies are scripted at run time through the control host (docs/fake-services.md):
//   POST /__control/reply {"service":"netease","path":"/api/…","body":{…}[,"set_cookies":["k=v; Path=/"]]}
//   POST /__control/reply {"service":"netease","path":"/api/…","cases":[{"contains":"1001","body":{…}},…],"body":{…}}
//        (the first case whose text occurs in the call's decrypted parameters answers; else "body")
//   POST /__control/reply {"service":"qq","module":"…","method":"…","body":{…}}   (an entry)
//   POST /__control/reply {"service":"qq"|"media","path":"/…","body":…,"status":200,
//                          "content_type":"application/json"}                    (a raw route)
//   POST /__control/reply {"service":"kugou","path":"/…","body":{…}[,"status":200]}
//   POST /__control/reply {"service":"qq_push","type":"scanned"|"cookies","payload":"…"}
//        (an event on the newest push connection; 409 when none connects within 5 s)
//   The media host also answers the release manifest (the running version, no update); a
//   raw "media" route on the manifest's path replaces it.
//   GET  /__control/calls   → {"netease":[paths], "qq":["module.method"], "kugou":[paths], "media":[paths]}
// It runs until SIGINT or SIGTERM.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillbeat/common/service_settings.hpp"
#include "quillbeat/test/fake_broker.hpp"
#include "quillbeat/test/fake_upstream.hpp"
#include "quillbeat/test/kugou_fake.hpp"
#include "quillbeat/test/netease_fake.hpp"
#include "quillbeat/test/qq_fake.hpp"

namespace {

using nlohmann::json;
using qb::test::FakeRequest;
using qb::test::FakeResponse;

void put_le(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// Four seconds of a 440 Hz tone with a click every half second (a steady beat), 16-bit mono.
std::string make_wav() {
  constexpr std::uint32_t rate = 22050;
  constexpr std::uint32_t samples = rate * 4;
  std::string out = "RIFF";
  put_le(out, 36 + samples * 2, 4);
  out += "WAVEfmt ";
  put_le(out, 16, 4);
  put_le(out, 1, 2);
  put_le(out, 1, 2);
  put_le(out, rate, 4);
  put_le(out, rate * 2, 4);
  put_le(out, 2, 2);
  put_le(out, 16, 2);
  out += "data";
  put_le(out, samples * 2, 4);
  for (std::uint32_t i = 0; i < samples; ++i) {
    double t = static_cast<double>(i) / rate;
    double beat = std::fmod(t, 0.5) < 0.03 ? 0.6 : 0.0;
    double v = 0.25 * std::sin(2 * M_PI * 440 * t) + beat * std::sin(2 * M_PI * 60 * t);
    put_le(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(v * 32767)), 2);
  }
  return out;
}

std::uint32_t crc32(std::string_view data) {
  std::uint32_t c = 0xffffffffu;
  for (unsigned char b : data) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
  }
  return ~c;
}

void put_be(std::string& out, std::uint32_t value) {
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

void png_chunk(std::string& out, std::string_view type, const std::string& data) {
  put_be(out, static_cast<std::uint32_t>(data.size()));
  std::string body(type);
  body += data;
  out += body;
  put_be(out, crc32(body));
}

// A 32 × 32 RGB gradient, stored uncompressed inside one zlib stream.
std::string make_png() {
  constexpr std::uint32_t side = 32;
  std::string raw;
  for (std::uint32_t y = 0; y < side; ++y) {
    raw.push_back('\0');
    for (std::uint32_t x = 0; x < side; ++x) {
      raw.push_back(static_cast<char>(x * 8));
      raw.push_back(static_cast<char>(y * 8));
      raw.push_back(static_cast<char>(160));
    }
  }
  std::string z = "\x78\x01";
  z.push_back('\x01');  // final stored block
  put_le(z, static_cast<std::uint32_t>(raw.size()), 2);
  put_le(z, static_cast<std::uint32_t>(~raw.size()) & 0xffff, 2);
  z += raw;
  std::uint32_t a = 1, b = 0;
  for (unsigned char ch : raw) {
    a = (a + ch) % 65521;
    b = (b + a) % 65521;
  }
  put_be(z, (b << 16) | a);

  std::string ihdr;
  put_be(ihdr, side);
  put_be(ihdr, side);
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);
  std::string out = "\x89PNG\r\n\x1a\n";
  png_chunk(out, "IHDR", ihdr);
  png_chunk(out, "IDAT", z);
  png_chunk(out, "IEND", "");
  return out;
}

// A minute of music-like sound for trying the app: a kick on every beat, a hat between, and a
// two-note bass line, at `bpm`, in the key of `root` Hz. 22.05 kHz, 16-bit mono.
std::string make_demo_song(double bpm, double root) {
  constexpr std::uint32_t rate = 22050;
  constexpr std::uint32_t samples = rate * 60;
  std::string out = "RIFF";
  put_le(out, 36 + samples * 2, 4);
  out += "WAVEfmt ";
  put_le(out, 16, 4);
  put_le(out, 1, 2);
  put_le(out, 1, 2);
  put_le(out, rate, 4);
  put_le(out, rate * 2, 4);
  put_le(out, 2, 2);
  put_le(out, 16, 2);
  out += "data";
  put_le(out, samples * 2, 4);
  const double beat = 60.0 / bpm;
  std::uint32_t noise = 22222;
  for (std::uint32_t i = 0; i < samples; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double in_beat = std::fmod(t, beat);
    const double kick = std::exp(-in_beat * 18) * std::sin(2 * M_PI * (50 + 90 * std::exp(-in_beat * 30)) * in_beat);
    noise = noise * 1664525u + 1013904223u;
    const double half = std::fmod(t + beat / 2, beat);
    const double hat = std::exp(-half * 90) * ((static_cast<double>(noise >> 16) / 32768.0) - 1.0) * 0.25;
    const int bar = static_cast<int>(t / (beat * 4));
    const double bass_hz = root * (bar % 2 ? 1.5 : 1.0);
    const double pad = 0.12 * std::sin(2 * M_PI * bass_hz * t) + 0.06 * std::sin(2 * M_PI * bass_hz * 2.01 * t);
    const double v = std::clamp(0.55 * kick + hat + pad, -1.0, 1.0);
    put_le(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(v * 30000)), 2);
  }
  return out;
}

FakeResponse raw_reply(const json& command) {
  const json& body = command.contains("body") ? command["body"] : json(nullptr);
  std::string text = body.is_string() ? body.get<std::string>() : body.dump();
  return FakeResponse::text(command.value("status", 200), std::move(text),
                            command.value("content_type", std::string("application/json")));
}

json settings_document(const qb::ServiceSettings& settings) {
  json doc = {{"endpoints", json::object()}, {"constants", json::object()}};
  for (const auto& [role, base] : settings.endpoints()) doc["endpoints"][role] = base;
  for (const auto& [key, value] : settings.constants())
    std::visit([&](const auto& v) { doc["constants"][key] = v; }, value);
  return doc;
}

}  // namespace

int main(int argc, char** argv) {
  std::string out_file;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--services-out" && i + 1 < argc) out_file = argv[++i];
  }
  if (out_file.empty()) {
    std::cerr << "usage: quillbeat-fake-services --services-out FILE\n";
    return 2;
  }

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before any fake starts its threads

  qb::test::NeteaseFake netease;
  qb::test::QqFake qq;
  qb::test::KugouFake kugou;
  qb::test::FakeBroker push;  // every client: accepted, then its pings answered
  qb::test::FakeUpstream media;
  qb::test::FakeUpstream control;

  auto wav = std::make_shared<const std::string>(make_wav());
  auto png = std::make_shared<const std::string>(make_png());
  media.on("GET", "/audio.wav", [wav](const FakeRequest& r) {
    return qb::test::FakeUpstream::ranged(r, wav, "audio/wav");
  });
  media.on("GET", "/cover.png", [png](const FakeRequest& r) {
    return qb::test::FakeUpstream::ranged(r, png, "image/png");
  });
  const std::pair<double, double> demo_songs[] = {{96, 55}, {120, 65.4}, {128, 49}};
  for (std::size_t n = 0; n < std::size(demo_songs); ++n) {
    auto song = std::make_shared<const std::string>(make_demo_song(demo_songs[n].first, demo_songs[n].second));
    media.on("GET", "/demo/" + std::to_string(n + 1) + ".wav", [song](const FakeRequest& r) {
      return qb::test::FakeUpstream::ranged(r, song, "audio/wav");
    });
  }

  // The release host's manifest of the running version: the page's background update check
  // finds nothing new unless a test scripts another manifest on this path.
  {
    const qb::ServiceSettings release_defaults;
    const std::string manifest_path = "/" + release_defaults.text("release_owner") + "/" +
                                      release_defaults.text("release_repo") +
                                      "/releases/latest/download/Quillbeat-update.json";
    media.on("GET", manifest_path, [](const FakeRequest&) {
      return FakeResponse::json(R"({"version":"2.0.5","notes":[]})");
    });
  }

  control.on("POST", "/__control/reply", [&](const FakeRequest& r) {
    json command = json::parse(r.body, nullptr, false);
    if (!command.is_object() || !command.contains("service"))
      return FakeResponse::json(R"({"error":"BAD_COMMAND"})", 400);
    const std::string service = command.value("service", "");
    const json body = command.contains("body") ? command["body"] : json(nullptr);
    const std::string path = command.value("path", "");
    if (service == "netease" && !path.empty() && command.contains("set_cookies")) {
      // A login poll's reply carries the new session as Set-Cookie headers.
      std::vector<std::string> cookies;
      for (const auto& c : command["set_cookies"]) if (c.is_string()) cookies.push_back(c.get<std::string>());
      netease.on(path, [text = body.dump(), cookies](const qb::test::NeteaseCall&) {
        auto r = FakeResponse::json(text);
        for (const auto& c : cookies) r.headers.add("Set-Cookie", c);
        return r;
      });
    } else if (service == "netease" && !path.empty() && command.contains("cases") && command["cases"].is_array()) {
      // One path, several answers: the first case whose text occurs in the decrypted
      // parameters (a song id, say) answers; the plain "body" answers the rest.
      std::vector<std::pair<std::string, std::string>> cases;
      for (const auto& c : command["cases"]) {
        if (c.is_object() && c.contains("contains") && c["contains"].is_string() && c.contains("body"))
          cases.emplace_back(c["contains"].get<std::string>(), c["body"].dump());
      }
      netease.on(path, [cases, fallback = body.dump()](const qb::test::NeteaseCall& call) {
        const std::string params = call.params.dump();
        for (const auto& [needle, text] : cases)
          if (params.find(needle) != std::string::npos) return FakeResponse::json(text);
        return FakeResponse::json(fallback);
      });
    } else if (service == "netease" && !path.empty()) {
      netease.reply(path, body);
    } else if (service == "kugou" && !path.empty()) {
      kugou.reply(path, body, command.value("status", 200));
    } else if (service == "qq_push" && command.contains("type")) {
      const std::size_t n = push.connection_count();
      auto conn = push.connection(n ? n - 1 : 0, std::chrono::seconds(5));
      if (!conn) return FakeResponse::json(R"({"error":"NO_CONNECTION"})", 409);
      conn->send(qb::test::FakeBroker::event(command.value("type", ""), command.value("payload", "")));
    } else if (service == "qq" && command.contains("module")) {
      qq.reply(command.value("module", ""), command.value("method", ""), body);
    } else if ((service == "qq" || service == "media") && !path.empty()) {
      auto& upstream = service == "qq" ? qq.upstream() : media;
      upstream.on("*", path, [reply = raw_reply(command)](const FakeRequest&) { return reply; });
    } else {
      return FakeResponse::json(R"({"error":"BAD_COMMAND"})", 400);
    }
    return FakeResponse::json(R"({"ok":true})");
  });
  control.on("GET", "/__control/calls", [&](const FakeRequest&) {
    json out = {{"netease", json::array()}, {"qq", json::array()}, {"kugou", json::array()}, {"media", json::array()}};
    for (const auto& call : netease.calls()) out["netease"].push_back(call.path);
    for (const auto& call : qq.calls()) out["qq"].push_back(call.module + "." + call.method);
    for (const auto& request : media.requests()) out["media"].push_back(request.path);
    for (const auto& request : kugou.upstream().requests()) out["kugou"].push_back(request.path);
    return FakeResponse::json(out.dump());
  });

  // Every role goes to a loopback host: the service fakes for their own roles, the media host
  // for all others, so nothing the server does can leave the machine.
  qb::ServiceSettings settings;
  const qb::ServiceSettings defaults;
  for (const auto& [role, base] : defaults.endpoints()) {
    const bool websocket = base.starts_with("ws");
    (void)settings.set_endpoint(role, websocket ? "ws://127.0.0.1:" + std::to_string(media.port())
                                                : media.base_url());
  }
  netease.configure(settings);
  qq.configure(settings);
  kugou.configure(settings);
  (void)settings.set_endpoint("qq_push", push.base_url());
  (void)settings.set_constant("qq_push_timings_ms", qb::test::kFastPushTimingsMs);

  {
    std::ofstream file(out_file, std::ios::trunc);
    file << settings_document(settings).dump(2) << '\n';
    if (!file) {
      std::cerr << "cannot write " << out_file << '\n';
      return 1;
    }
  }
  std::cout << "Fake services ready: control " << control.base_url() << " media " << media.base_url()
            << std::endl;

  int signal = 0;
  sigwait(&signals, &signal);
  return 0;
}
