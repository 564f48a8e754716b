/*
 * Checks the built-in app configuration and the gate that decides whether a page may call a native
 * command. Capabilities name permissions, resolve_commands turns these into a table from command
 * key to grants, and check_app_config holds the finished configuration against fixed expectations.
 * allowed() then judges a call by that table together with the window label, page address, bound
 * port and frame. Tests that need a configuration build their own through config(), so one can
 * damage its copy without affecting another.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "app_config.hpp"
#include "permissions.hpp"

namespace qb::mobile {
namespace {

// Uses EXPECT because gtest's ASSERT macros only work in functions returning void. A failed build
// is reported here and yields an empty AppConfig, so the caller's own checks fail next.
AppConfig config() {
  auto built = build_app_config();
  EXPECT_TRUE(built) << built.error();
  return built ? std::move(*built) : AppConfig{};
}

TEST(AppConfig, ResolvesTheCapabilityIntoTheCommandTableWithItsCountsPerPlugin) {
  const AppConfig c = config();
  ASSERT_TRUE(check_app_config(c)) << check_app_config(c).error();

  std::map<std::string, int> per_plugin;
  for (const auto& [key, grants] : c.commands) {
    // The key "plugin:window|title" adds one under "window"; operator[] starts a new plug-in at
    // zero.
    ++per_plugin[std::string(plugin_of(key))];
    ASSERT_EQ(grants.size(), 2u) << key;
    EXPECT_EQ(grants[0].window, "main");
    EXPECT_EQ(grants[1].window, "main");
  }
  const std::map<std::string, int> want = {{"app", 8},  {"event", 4},     {"image", 5}, {"menu", 22},
                                           {"path", 8}, {"resources", 1}, {"tray", 12}, {"webview", 4},
                                           {"window", 28}, {"quillbeat-mobile", 14}};
  // Comparing whole maps also catches a plug-in that is extra or missing. The ten counts add up to
  // the 106 expected next.
  EXPECT_EQ(per_plugin, want);
  EXPECT_EQ(c.commands.size(), 106u);
  EXPECT_TRUE(c.commands.contains("plugin:quillbeat-mobile|haptic"));
  EXPECT_TRUE(c.commands.contains("plugin:window|internal_toggle_maximize"));
  EXPECT_FALSE(c.commands.contains("plugin:window|set_size")) << "defined by the window plug-in but not granted";
}

TEST(AppConfig, IdentityWindowAndManifests) {
  const AppConfig c = config();
  EXPECT_EQ(c.product_name, "Quillbeat");
  EXPECT_EQ(c.version, "2.0.5");
  EXPECT_EQ(c.package_name, "quillbeat");
  // Asserted, not just expected, because the following lines index the first window.
  ASSERT_EQ(c.windows.size(), 1u);
  EXPECT_EQ(c.windows[0].label, "main");
  EXPECT_EQ(c.windows[0].page, "index.html");
  EXPECT_EQ(c.windows[0].title, "Quillbeat");
  EXPECT_EQ(c.windows[0].width, 800);
  EXPECT_EQ(c.windows[0].height, 600);

  // Returns a pointer into c.manifests, or null when the key is absent; it stays valid only while
  // that vector is left unchanged.
  auto manifest = [&](std::string_view key) {
    auto it = std::find_if(c.manifests.begin(), c.manifests.end(), [&](const PluginManifest& m) { return m.key == key; });
    return it == c.manifests.end() ? nullptr : &*it;
  };
  const PluginManifest* acl = manifest("__app-acl__");
  ASSERT_NE(acl, nullptr);
  EXPECT_EQ(desktop_commands().size(), 27u);
  // Each of the 27 desktop commands has an allow and a deny permission, 27 × 2 = 54, and the first
  // pair below shows them side by side.
  EXPECT_EQ(acl->permissions.size(), 54u);
  // Having no default set is why "__app-acl__:default" fails to resolve in a later test.
  EXPECT_FALSE(acl->default_set);
  EXPECT_EQ(acl->permissions[0].identifier, "allow-clear-music-cache");
  EXPECT_EQ(acl->permissions[1].identifier, "deny-clear-music-cache");
  ASSERT_NE(manifest("core"), nullptr);
  EXPECT_EQ(manifest("core")->default_set->size(), 9u);
  ASSERT_NE(manifest("quillbeat-mobile"), nullptr);
  EXPECT_EQ(manifest("quillbeat-mobile")->default_set->size(), 14u);
}

// The self-check stops a start whose compiled-in tables drifted.
TEST(AppConfig, SelfCheckCatchesADriftedTable) {
  // change damages a good configuration in one place, and error_part is text the resulting error
  // must contain.
  struct Case {
    const char* what;
    std::function<void(AppConfig&)> change;
    const char* error_part;
  };
  // Each change leaves the rest plausible, so the right check has to fire. Erasing one menu
  // command takes its count from 22 to 21. Copying the grants of title gives an added key
  // well-formed grants, leaving its name as the problem; the shell key raises the total from 106
  // to 107. clear() keeps the key, so the counts still match and only the empty grant list is
  // wrong.
  const std::vector<Case> cases = {
      {"a plug-in lost a command", [](AppConfig& c) { c.commands.erase("plugin:menu|popup"); }, "plug-in menu grants 21"},
      {"a desktop command granted",
       [](AppConfig& c) { c.commands["plugin:window|window_close"] = c.commands["plugin:window|title"]; },
       "desktop command granted: plugin:window|window_close"},
      {"an unknown plug-in", [](AppConfig& c) { c.commands["plugin:shell|execute"] = c.commands["plugin:window|title"]; },
       "holds 107 commands"},
      {"a command without a grant", [](AppConfig& c) { c.commands["plugin:window|title"].clear(); }, "without a grant"},
      {"no main window", [](AppConfig& c) { c.windows[0].label = "other"; }, "no window \"main\""},
  };
  for (const Case& k : cases) {
    // Built anew for each case, so changes don't pile up.
    AppConfig c = config();
    k.change(c);
    auto r = check_app_config(c);
    // Must stop the test on success, since r.error() may only be read when r holds an error.
    ASSERT_FALSE(r) << k.what;
    EXPECT_NE(r.error().find(k.error_part), std::string::npos) << k.what << ": " << r.error();
  }
}

TEST(AppConfig, ResolutionHonoursDenyAndReportsUnknownPermissions) {
  AppConfig c = config();
  // title is granted by the unmodified configuration, so its absence from the new table shows that
  // a deny beats an allow. theme staying in shows that the deny reaches no further than its own
  // command.
  c.capabilities[0].permissions.push_back("core:window:deny-title");
  auto table = resolve_commands(c);
  ASSERT_TRUE(table);
  EXPECT_FALSE(table->contains("plugin:window|title"));
  EXPECT_TRUE(table->contains("plugin:window|theme"));

  // In turn: an unknown permission of a known plug-in, an unknown plug-in, a manifest without a
  // default set, and a name with no separator. One such name fails the whole resolution; it isn't
  // skipped.
  for (const char* bad : {"core:window:allow-nothing", "core:shell:default", "__app-acl__:default", "nocolon"}) {
    AppConfig d = config();
    d.capabilities[0].permissions.push_back(bad);
    EXPECT_FALSE(resolve_commands(d)) << bad;
  }
}

TEST(InvokeCheck, MatchesWindowAndParsedPageAddress) {
  const AppConfig c = config();
  // Differs from the usual port 47865, so the cases can show that both are accepted.
  constexpr std::uint16_t bound = 51234;
  struct Case {
    const char* window;
    const char* url;
    const char* key;
    bool top_frame;
    bool want;
  };
  const char* haptic = "plugin:quillbeat-mobile|haptic";
  const std::vector<Case> cases = {
      {"main", "http://127.0.0.1:47865/", haptic, true, true},
      {"main", "http://127.0.0.1:47865", haptic, true, true},
      {"main", "http://127.0.0.1:51234/index.html?t=1#x", haptic, true, true},
      {"main", "http://127.0.0.1:51234/", "plugin:window|title", true, true},
      {"main", "http://127.0.0.1:51234/", "plugin:quillbeat-mobile|no_such_command", true, false},
      {"main", "http://127.0.0.1:51234/", "plugin:window|set_size", true, false},
      {"main", "http://127.0.0.1:51234/", "clear_music_cache", true, false},
      {"main", "http://127.0.0.1:51234/", "plugin:__app-acl__|clear_music_cache", true, false},
      {"settings", "http://127.0.0.1:51234/", haptic, true, false},
      {"Main", "http://127.0.0.1:51234/", haptic, true, false},
      {"main", "http://localhost:51234/", haptic, true, false},
      {"main", "http://127.0.0.2:51234/", haptic, true, false},
      {"main", "http://[::1]:51234/", haptic, true, false},
      {"main", "http://127.0.0.1:1@evil.example/x", haptic, true, false},
      {"main", "http://user@127.0.0.1:51234/", haptic, true, false},
      {"main", "http://@127.0.0.1:51234/", haptic, true, false},
      {"main", "https://127.0.0.1:51234/", haptic, true, false},
      {"main", "HTTP://127.0.0.1:51234/", haptic, true, false},
      {"main", "http://127.0.0.1:8080/", haptic, true, false},
      {"main", "http://127.0.0.1/", haptic, true, false},
      {"main", "http://127.0.0.1:/", haptic, true, false},
      {"main", "http://127.0.0.1:051234/", haptic, true, false},
      {"main", "http://127.0.0.1.evil.example:51234/", haptic, true, false},
      {"main", "file:///usr/share/quillbeat/public/index.html", haptic, true, false},
      {"main", "about:blank", haptic, true, false},
      {"main", "", haptic, true, false},
      {"main", "http://127.0.0.1:51234/", haptic, false, false},
      {"main", "http://127.0.0.1:47865/", haptic, false, false},
      // The page's own files, but nothing the API answers: a media route passes on what
      // another host sent, and must never reach a native command as our page.
      {"main", "http://127.0.0.1:51234/index.html", haptic, true, true},
      {"main", "http://127.0.0.1:51234/assets/app.js?api=/api/", haptic, true, true},
      {"main", "http://127.0.0.1:51234/apis/x", haptic, true, true},
      {"main", "http://127.0.0.1:51234/api/cover?url=http://x.example/a.html", haptic, true, false},
      {"main", "http://127.0.0.1:51234/api/audio?url=http://x.example/a", "plugin:window|title", true, false},
      {"main", "http://127.0.0.1:47865/api/cover", haptic, true, false},
      {"main", "http://127.0.0.1:51234/api", haptic, true, false},
      {"main", "http://127.0.0.1:51234/API/cover", haptic, true, false},
      {"main", "http://127.0.0.1:51234/%61pi/cover", haptic, true, false},
      {"main", "http://127.0.0.1:51234/%41PI%2Fcover", haptic, true, false},
      {"main", "http://127.0.0.1:51234//api/cover", haptic, true, false},
      {"main", "http://127.0.0.1:51234/./api/cover", haptic, true, false},
      {"main", "http://127.0.0.1:51234/x/../api/cover", haptic, true, false},
      {"main", "http://127.0.0.1:51234/x/%2E%2E/api/cover", haptic, true, false},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(allowed(c.commands, k.window, k.url, k.key, bound, k.top_frame), k.want)
        << k.window << " " << k.url << " " << k.key << (k.top_frame ? "" : " (subframe)");
  }
  // Before set-up knows the bound port only the usual one is accepted.
  EXPECT_FALSE(allowed(c.commands, "main", "http://127.0.0.1:0/", haptic, 0));
  // A bound port of 0 means not yet known and must not match an address that names port 0. The
  // frame argument is left out in both calls, and success here shows that its default counts as
  // the top frame.
  EXPECT_TRUE(allowed(c.commands, "main", "http://127.0.0.1:47865/", haptic, 0));
}

TEST(InvokeCheck, KeyParts) {
  EXPECT_EQ(plugin_of("plugin:quillbeat-mobile|haptic"), "quillbeat-mobile");
  EXPECT_EQ(command_of("plugin:quillbeat-mobile|haptic"), "haptic");
  // Both functions accept a key only as a whole: "plugin:|haptic" has a readable command, yet
  // command_of gives an empty string too. The prefix is case-sensitive, and neither part may be
  // empty.
  for (const char* bad : {"haptic", "plugin:|haptic", "plugin:window|", "plugin:window", "Plugin:window|title"}) {
    EXPECT_EQ(plugin_of(bad), "") << bad;
    EXPECT_EQ(command_of(bad), "") << bad;
  }
}

}  // namespace
}  // namespace qb::mobile
