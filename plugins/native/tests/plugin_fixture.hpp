#pragma once
// A plug-in over the fake platform, reached through the command bridge as the page reaches it.

#include <gtest/gtest.h>

#include "quillbeat/plugin/bridge.hpp"
#include "quillbeat/plugin/fake_platform.hpp"
#include "quillbeat/plugin/plugin.hpp"
#include "quillbeat/test/temp_dir.hpp"

namespace qb::plugin {

struct PluginFixture : ::testing::Test {
  test::TempDir home;
  fake::FakePlatform f{home.path() / "Quillbeat" / "LocalLibrary"};
  std::shared_ptr<QuillbeatMobilePlugin> plugin = QuillbeatMobilePlugin::create(f.platform());
  CommandBridge bridge{plugin->native_side()};

  struct Reply {
    bool settled = false;
    bool ok = false;
    json value;
  };

  // Starts a call; the reply fills in as the queues run.
  std::shared_ptr<Reply> start(std::string_view command, json args = json::object()) {
    auto reply = std::make_shared<Reply>();
    EXPECT_TRUE(bridge.invoke(command, args, [reply](PageReply r) {
      EXPECT_FALSE(reply->settled) << "answered twice";
      reply->settled = true;
      reply->ok = r.ok;
      reply->value = json::parse(r.json);
    }));
    return reply;
  }
  // Calls and settles; answers the resolved value (or the rejection's text).
  json call(std::string_view command, json args = json::object()) {
    auto reply = start(command, std::move(args));
    f.settle();
    EXPECT_TRUE(reply->settled) << command;
    return reply->value;
  }
  json call_with(std::string_view command, json payload) { return call(command, json{{"payload", std::move(payload)}}); }

  static json snapshot(json changes = json::object()) {
    json s = {{"source", "https://media.example/track.mp3"},
              {"title", "晴天"},
              {"artist", "周杰伦"},
              {"artwork", ""},
              {"currentTime", 42.0},
              {"duration", 269.0},
              {"volume", 0.8},
              {"playbackRate", 1.0},
              {"isPlaying", true},
              {"updatedAt", 1'700'000'000'000.0}};
    s.update(changes);
    return s;
  }
  // Sends a snapshot taken `age` seconds before now.
  json sync(json changes = json::object(), double age = 0) {
    json s = snapshot();
    s["updatedAt"] = (f.main.now() - age) * 1000;
    s.update(changes);
    return call_with("sync_playback_snapshot", json{{"snapshot", s}});
  }

  std::vector<json> details(std::string_view event) const {
    std::vector<json> out;
    for (auto& e : f.page.events(event)) out.push_back(e.detail);
    return out;
  }
  std::vector<std::string> event_names() const {
    std::vector<std::string> out;
    for (auto& e : f.page.events()) out.push_back(e.name);
    return out;
  }
};

}  // namespace qb::plugin
