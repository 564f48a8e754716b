/*
 * Builds the application's configuration and works out which native commands its pages may call.
 * compiled_manifests turns command lists into named permissions, and resolve_commands expands each
 * capability's references into keys such as "plugin:window|theme", each with its window and port
 * grants. build_app_config runs both; check_app_config is then run on the result and compares the
 * table with separately listed counts. A change to a granted command list therefore needs a
 * matching change to those counts.
 */
#include "app_config.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "quillbeat/app_version.hpp"

#ifndef QB_APP_IDENTIFIER
// Used only when the build does not define its own identifier.
#define QB_APP_IDENTIFIER "app.quillbeat"
#endif
#ifndef QB_APP_DESCRIPTION
#define QB_APP_DESCRIPTION "Quillbeat music player"
#endif

namespace qb::mobile {
namespace {

using Names = std::vector<std::string>;

// Permission names use dashes where commands use underscores: "app_hide" becomes "app-hide".
std::string dashed(std::string_view command) {
  std::string out(command);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

// One "allow-" and one "deny-" permission per command; the default set allows `granted`.
PluginManifest manifest(std::string key, const Names& granted, const Names& others, bool with_default = true) {
  // The default set starts absent, which differs from empty: the resolver refuses a reference to
  // an absent set but accepts an empty one.
  PluginManifest m{std::move(key), {}, std::nullopt};
  Names defaults;
  // Both lists get permissions, but only the first enters the default set. For "core:app", 8
  // granted and 4 other commands give 24 permissions and 8 defaults.
  for (const Names* list : {&granted, &others}) {
    for (const std::string& command : *list) {
      m.permissions.push_back({"allow-" + dashed(command), {command}, {}});
      m.permissions.push_back({"deny-" + dashed(command), {}, {command}});
    }
  }
  if (with_default) {
    for (const std::string& command : granted) defaults.push_back("allow-" + dashed(command));
    m.default_set = std::move(defaults);
  }
  return m;
}

// Each name needs a "core:" manifest with a default set below; without one, resolving
// "core:default" fails.
const Names kCorePlugins = {"path", "event", "window", "webview", "app", "image", "resources", "menu", "tray"};

std::vector<PluginManifest> compiled_manifests() {
  std::vector<PluginManifest> out;
  Names app_acl;
  for (std::string_view c : desktop_commands()) app_acl.emplace_back(c);
  // Built without a default set, so these commands can be allowed only by naming their permissions
  // one by one.
  out.push_back(manifest("__app-acl__", app_acl, {}, false));

  // Holds no permissions itself, only references to other default sets. The explicit empty list
  // matters: the loop below appends through the optional, which must already contain a value.
  PluginManifest core{"core", {}, Names{}};
  for (const std::string& name : kCorePlugins) core.default_set->push_back("core:" + name + ":default");
  out.push_back(std::move(core));

  out.push_back(manifest("core:app",
                         {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
                          "supports_multiple_windows", "version", "shell_version"},
                         {"app_hide", "app_show", "default_window_icon", "set_app_theme"}));
  out.push_back(manifest("core:event", {"emit", "emit_to", "listen", "unlisten"}, {}));
  out.push_back(manifest("core:image", {"from_bytes", "from_path", "new", "rgba", "size"}, {}));
  out.push_back(manifest("core:menu",
                         {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
                          "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
                          "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
                          "set_checked", "set_enabled", "set_icon", "set_text", "text"},
                         {}));
  out.push_back(manifest("core:path",
                         {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                          "resolve_directory"},
                         {}));
  out.push_back(manifest("core:resources", {"close"}, {}));
  out.push_back(manifest("core:tray",
                         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
                          "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
                          "set_title", "set_tooltip", "set_visible"},
                         {}));
  // The second list stays out of the default set: "create_webview", for example, has a permission
  // but is not granted by "core:default".
  out.push_back(manifest("core:webview",
                         {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"},
                         {"create_webview", "create_webview_window", "set_webview_focus", "set_webview_position",
                          "set_webview_size", "set_webview_zoom", "webview_close", "print"}));
  // The first list has 28 commands, the number check_app_config expects for "window". Moving a
  // command between the lists changes that number.
  out.push_back(manifest(
      "core:window",
      {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
       "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated",
       "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable",
       "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
       "primary_monitor", "scale_factor", "scene_identifier", "theme", "title"},
      {"center", "close", "create", "destroy", "hide", "maximize", "minimize", "set_always_on_top",
       "set_decorations", "set_focus", "set_fullscreen", "set_icon", "set_position", "set_resizable", "set_size",
       "set_title", "show", "start_dragging", "toggle_maximize", "unmaximize"}));
  // Its key has no "core:" prefix, so "core:default" does not include it and the capability must
  // name it separately.
  out.push_back(manifest("quillbeat-mobile",
                         {"configure_audio_session", "get_native_login_monitor_state", "haptic", "open_qq_login",
                          "pick_local_library_files", "prepare_background_playback", "read_local_library_audio",
                          "reconcile_native_login_monitor", "resume_foreground_playback", "set_native_transport",
                          "start_native_login_monitor", "stop_native_login_monitor", "sync_native_chrome",
                          "sync_playback_snapshot"},
                         {}));
  return out;
}

// "core:window" → "window"; other manifests are named after their plug-in.
std::string plugin_name(std::string_view manifest_key) {
  // A bare "core" has no colon and passes through unchanged.
  if (manifest_key.starts_with("core:")) manifest_key.remove_prefix(5);
  return std::string(manifest_key);
}

// Collects what one capability allows and denies. The two sets are kept apart until every
// reference has been expanded, so the order of references does not affect the outcome, and
// repeated commands merge.
struct Resolver {
  const std::map<std::string_view, const PluginManifest*>& manifests;
  std::set<std::string> allow, deny;
  int depth = 0;

  std::expected<void, std::string> add(std::string_view ref) {
    // Splits at the last colon because manifest keys may contain one: "core:window:allow-close"
    // gives "core:window" and "allow-close", while "core:default" gives "core" and "default".
    auto colon = ref.rfind(':');
    if (colon == std::string_view::npos) return std::unexpected("permission without a plug-in: " + std::string(ref));
    return add_in(ref.substr(0, colon), ref.substr(colon + 1));
  }

  // Expands one permission, or a whole default set by calling itself. An error abandons the
  // expansion at once, though entries already collected remain in the sets.
  std::expected<void, std::string> add_in(std::string_view key, std::string_view id) {
    auto it = manifests.find(key);
    if (it == manifests.end()) return std::unexpected("unknown plug-in manifest: " + std::string(key));
    const PluginManifest& m = *it->second;
    if (id == "default") {
      if (!m.default_set) return std::unexpected("manifest " + m.key + " has no default set");
      // Stops default sets that refer to each other in a circle: the ninth nested level is
      // refused. "core:default" needs only two levels. An error return leaves depth raised, which
      // has no effect because resolve_commands then gives up.
      if (++depth > 8) return std::unexpected(std::string("default sets nest too deeply"));
      for (const std::string& entry : *m.default_set) {
        // An entry without a colon, such as "allow-emit", belongs to the same manifest; one with a
        // colon is a complete reference to be split again.
        auto r = entry.find(':') == std::string::npos ? add_in(key, entry) : add(entry);
        if (!r) return r;
      }
      --depth;
      return {};
    }
    auto p = std::find_if(m.permissions.begin(), m.permissions.end(),
                          [&](const Permission& x) { return x.identifier == id; });
    if (p == m.permissions.end()) return std::unexpected("unknown permission " + m.key + ":" + std::string(id));
    // The key uses the short plug-in name, so "core:window" yields "plugin:window|".
    const std::string prefix = "plugin:" + plugin_name(m.key) + "|";
    for (const std::string& c : p->allow) allow.insert(prefix + c);
    for (const std::string& c : p->deny) deny.insert(prefix + c);
    return {};
  }
};

}  // namespace

// The list is built on first use and shared by reference afterwards; its views point to string
// literals, which last for the whole program. It feeds both the manifest of these commands and the
// check that none of them was granted.
const std::vector<std::string_view>& desktop_commands() {
  static const std::vector<std::string_view> names = {
      "clear_music_cache", "clear_music_login", "configure_global_hotkeys", "export_json_file",
      "get_desktop_lyrics_state", "get_music_cache_info", "import_json_file", "move_lyrics_by",
      "open_music_cache_directory", "open_music_login", "open_update_installer", "restart_app",
      "set_desktop_lyrics_enabled", "set_lyrics_hot_bounds", "set_lyrics_lock_state", "set_lyrics_pointer_capture",
      "set_wallpaper_mode", "update_desktop_lyrics", "update_touch_bar_lyrics", "update_wallpaper_mode",
      "window_close", "window_exit_fullscreen_windowed", "window_get_state", "window_minimize", "window_start_drag",
      "window_toggle_fullscreen", "window_toggle_maximize"};
  return names;
}

// Keyed by the short plug-in name, without "core:". The counts add up to 106, which must also be
// the size of the whole table.
const std::vector<std::pair<std::string_view, std::size_t>>& expected_command_counts() {
  static const std::vector<std::pair<std::string_view, std::size_t>> counts = {
      {"app", 8},   {"event", 4},     {"image", 5}, {"menu", 22},    {"quillbeat-mobile", 14},
      {"path", 8},  {"resources", 1}, {"tray", 12}, {"webview", 4},  {"window", 28}};
  return counts;
}

// Answers the first window with this label, or null. The pointer refers into the windows vector,
// so changing that vector can invalidate it.
const WindowConfig* AppConfig::window(std::string_view label) const {
  for (const WindowConfig& w : windows) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

// Fails on the first bad reference instead of returning a partial table. The lookup map holds
// views and pointers into config.manifests, which must stay unchanged during the call.
std::expected<CommandTable, std::string> resolve_commands(const AppConfig& config) {
  std::map<std::string_view, const PluginManifest*> by_key;
  for (const PluginManifest& m : config.manifests) {
    // emplace keeps the first entry and reports a repeated key, so a duplicate manifest is an
    // error and not an override.
    if (!by_key.emplace(m.key, &m).second) return std::unexpected("manifest listed twice: " + m.key);
  }
  CommandTable table;
  for (const Capability& cap : config.capabilities) {
    // A fresh resolver per capability keeps a denial in one from cancelling what another allows.
    Resolver r{by_key, {}, {}};
    for (const std::string& ref : cap.permissions) {
      if (auto ok = r.add(ref); !ok) return std::unexpected(ok.error());
    }
    for (const std::string& key : r.allow) {
      // Within a capability a denial wins over a permission for the same command.
      if (r.deny.contains(key)) continue;
      // Capabilities that allow the same command add to one shared list of grants.
      auto& grants = table[key];
      for (const std::string& w : cap.windows) {
        // Each window is granted the command on both kinds of page port, so a single window gives
        // two entries per command.
        grants.push_back({w, PagePort::Usual});
        grants.push_back({w, PagePort::Bound});
      }
    }
  }
  return table;
}

std::expected<AppConfig, std::string> build_app_config() {
  AppConfig c;
  c.product_name = "Quillbeat";
  c.version = std::string(kAppVersion);
  c.package_name = "quillbeat";
  c.identifier = QB_APP_IDENTIFIER;
  c.description = QB_APP_DESCRIPTION;
  c.icons = {"icons/icon.png", "icons/icon.icns", "icons/icon.ico"};
  c.frontend_dist = "../dist/frontend";
  c.development_url = "http://127.0.0.1:5173/";
  // "core:default" brings in 92 commands and "quillbeat-mobile:default" another 14, together the
  // 106 expected by the check.
  c.capabilities = {{"mobile-capability", {"main"}, {"core:default", "quillbeat-mobile:default"}}};
  c.windows = {{"main", "index.html", "Quillbeat", 800, 600}};
  c.manifests = compiled_manifests();
  // Reads the capabilities and manifests, so both must be filled in first.
  auto table = resolve_commands(c);
  if (!table) return std::unexpected(table.error());
  c.commands = std::move(*table);
  return c;
}

std::expected<void, std::string> check_app_config(const AppConfig& config) {
  // The transparent comparison lets the later lookup use a string view without building a string.
  std::map<std::string, std::size_t, std::less<>> found;
  for (const auto& [key, grants] : config.commands) {
    std::string_view plugin = plugin_of(key);
    if (plugin.empty()) return std::unexpected("malformed command key: " + key);
    // Possible when a capability names no windows: resolve_commands creates the key before it
    // loops over them.
    if (grants.empty()) return std::unexpected("command without a grant: " + key);
    ++found[std::string(plugin)];
    for (std::string_view desktop : desktop_commands()) {
      // Compares the bare command name, so a desktop command is refused under any plug-in's key.
      if (command_of(key) == desktop) return std::unexpected("desktop command granted: " + key);
    }
  }
  std::size_t want_total = 0;
  for (const auto& [plugin, want] : expected_command_counts()) {
    want_total += want;
    auto it = found.find(plugin);
    // A plug-in missing from the table counts as zero and is reported like any other mismatch.
    const std::size_t got = it == found.end() ? 0 : it->second;
    if (got != want) {
      return std::unexpected("plug-in " + std::string(plugin) + " grants " + std::to_string(got) + " commands, expected " +
                             std::to_string(want));
    }
  }
  // The loop above visits only the listed plug-ins. An unlisted one granting 3 commands would pass
  // it, but brings the table to 109 against 106 and is caught here.
  if (config.commands.size() != want_total) {
    return std::unexpected("the command table holds " + std::to_string(config.commands.size()) + " commands, expected " +
                           std::to_string(want_total));
  }
  // setup_app looks up this label to find the window it navigates, so its absence is reported
  // before any shell starts.
  if (!config.window("main")) return std::unexpected(std::string("no window \"main\" in the configuration"));
  return {};
}

}  // namespace qb::mobile
