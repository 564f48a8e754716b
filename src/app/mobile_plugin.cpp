/*
 * Assembles the mobile plug-in from desktop parts and connects it to the shell. The host owns each
 * platform role and lends them to the plug-in, which it creates and loads; the invoke handler then
 * wraps the plug-in's native side and is registered with the shell. Calls enter through that
 * handler and answers leave through its reply, while events go out through the page carrier.
 * Whether there is a window decides which media controls and login surface are used.
 */
#include "mobile_plugin.hpp"

#include <boost/url/parse.hpp>
#include <nlohmann/json.hpp>

#include "quillbeat/plugin/bridge.hpp"
#include "quillbeat/plugin/linux/mpris.hpp"
#include "quillbeat/plugin/linux/platform.hpp"
#include "quillbeat/plugin/plugin.hpp"
#ifdef QB_WITH_WEBKIT
#include "qq_login_window.hpp"
#endif

namespace qb::mobile {

namespace {

namespace lp = plugin::linux_platform;

// Events go out through the shell; the desktop window never suspends the page's media and
// never hands playback over, so resuming media is immediate and no page script is needed.
class ShellPageCarrier : public plugin::PageCarrier {
 public:
  ShellPageCarrier(Shell& shell, bool has_window) : shell_(shell), has_window_(has_window) {}
  bool web_view_alive() override { return has_window_; }
  void send_event(const std::string& name, const std::optional<std::string>& detail) override {
    // An event without detail is sent as the JSON text null, so the shell still gets valid JSON.
    shell_.emit_event(name, detail.value_or("null"));
  }
  void evaluate(const std::string&) override {}
  // Runs done on the caller's stack, before this call returns.
  void resume_media(plugin::Task done) override { done(); }

 private:
  Shell& shell_;
  bool has_window_;
};

// Without a window there are no media controls to show.
class NoNowPlaying : public plugin::NowPlaying {
 public:
  void set_info(const plugin::NowPlayingInfo&) override {}
  void enable_remote_commands(Handler) override {}
};

class PluginInvoke : public InvokeHandler {
 public:
  explicit PluginInvoke(std::shared_ptr<plugin::NativeSide> native) : bridge_(std::move(native)) {}
  void invoke(std::string command, std::string args_json, InvokeReply reply) override {
    auto args = nlohmann::json::parse(args_json.empty() ? "{}" : args_json, nullptr, false);
    // Arguments that do not parse become an empty object, so the command still runs and judges
    // what is absent.
    if (args.is_discarded()) args = nlohmann::json::object();
    // The callback holds its own copy of reply, leaving the original usable below when the bridge
    // reports the command as unknown.
    const bool handled = bridge_.invoke(command, args, [reply](plugin::PageReply r) { reply(r.ok, std::move(r.json)); });
    if (!handled) reply(false, error_record(kInvokeUnavailable, "no such command").dump());
  }

 private:
  plugin::CommandBridge bridge_;
};

}  // namespace

class MobilePluginHost {
 public:
  // If the shell cannot name a data folder, the library works in a quillbeat folder under the
  // system's temporary directory instead of failing. The shell is kept by reference through page_
  // and must outlive the host.
  MobilePluginHost(Shell& shell, const MobilePluginOptions& options)
      : page_(shell, options.has_window),
        library_(shell.app_data_dir().value_or(std::filesystem::temp_directory_path() / "quillbeat"),
                 options.has_window, options.pick_files) {
    plugin::PluginOptions plugin_options;
    plugin_options.qq_domain = qq_domain_of(options.qq_web);
    if (options.has_window) {
      mpris_ = std::make_unique<lp::MprisNowPlaying>();
      // A media client's seek moves the page's own audio (the page is the player here).
      desktop_now_playing_ = std::make_unique<lp::DesktopNowPlaying>(*mpris_, [this](double position) {
        page_.send_event(std::string(plugin::kEventTransport),
                         nlohmann::json{{"command", "seek"}, {"position", position}}.dump());
      });
    }
    // The cast gives both branches a common base type, so the reference binds to the chosen member
    // itself.
    plugin::NowPlaying& now_playing =
        desktop_now_playing_ ? static_cast<plugin::NowPlaying&>(*desktop_now_playing_) : no_now_playing_;
    plugin::QqLoginSurface* qq_login = &no_qq_login_;
#ifdef QB_WITH_WEBKIT
    if (options.has_window) {
      std::string site = options.qq_web;
      while (!site.empty() && site.back() == '/') site.pop_back();
      QqLoginWindowOptions login;
      login.profile_url = site + "/n/ryqq/profile";
      login.player_url = site + "/n/ryqq/player";
      login.qq_domain = plugin_options.qq_domain;
      login.parent = options.parent;
      qq_login_window_ = std::make_unique<QqLoginWindow>(std::move(login));
      qq_login = qq_login_window_.get();
    }
#endif
    // The roles are members of this host, so the plug-in uses objects that live as long as the
    // host does.
    plugin_ = plugin::QuillbeatMobilePlugin::create(
        plugin::Platform{main_, app_, audio_, players_, now_playing, haptics_, http_, search_bar_, *qq_login, library_,
                         page_},
        plugin_options);
    plugin_->load();
  }
  std::shared_ptr<plugin::NativeSide> native_side() { return plugin_->native_side(); }

 private:
  lp::GlibMainQueue main_;
  lp::DesktopAppState app_;
  lp::DesktopAudioSession audio_;
  lp::NoHandoffPlayers players_;
  lp::NoHaptics haptics_;
  lp::CurlLoopbackHttp http_;
  lp::NoSearchBar search_bar_;
  lp::NoQqLoginSurface no_qq_login_;
#ifdef QB_WITH_WEBKIT
  std::unique_ptr<QqLoginWindow> qq_login_window_;
#endif
  ShellPageCarrier page_;
  lp::DesktopLibrary library_;
  NoNowPlaying no_now_playing_;
  std::unique_ptr<lp::MprisNowPlaying> mpris_;
  // Declared after mpris_, which it is given by reference, so that it is destroyed first.
  std::unique_ptr<lp::DesktopNowPlaying> desktop_now_playing_;
  std::shared_ptr<plugin::QuillbeatMobilePlugin> plugin_;  // last: released before the roles
};

// Reduces a site address to its last two host labels in lower case, or to an empty string when the
// address does not parse.
std::string qq_domain_of(const std::string& site_url) {
  auto url = boost::urls::parse_uri(site_url);
  if (!url) return {};
  std::string host(url->encoded_host());
  for (auto& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (url->host_type() != boost::urls::host_type::name) return host;
  if (!host.empty() && host.back() == '.') host.pop_back();
  const auto last_dot = host.rfind('.');
  if (last_dot == std::string::npos) return host;
  // For "y.qq.com" the last dot is at 4 and the one before it at 1, so the result is "qq.com". A
  // host with one dot, such as "qq.com", has no second dot and is returned whole.
  const auto second = host.rfind('.', last_dot - 1);
  // With last_dot at 0 the subtraction above wraps and the search finds that same dot again, so
  // this case also returns the host unchanged.
  return second == std::string::npos || last_dot == 0 ? host : host.substr(second + 1);
}

MobilePlugin attach_mobile_plugin(Shell& shell, MobilePluginOptions options) {
  MobilePlugin attached;
  // The host comes first because the handler is built from its native side, which exists only once
  // the constructor has created the plug-in.
  attached.host = std::make_shared<MobilePluginHost>(shell, options);
  attached.handler = std::make_shared<PluginInvoke>(attached.host->native_side());
  shell.register_plugin(std::string(plugin::kPluginName), attached.handler);
  return attached;
}

}  // namespace qb::mobile
