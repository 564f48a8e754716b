#pragma once
// Now playing and the remote commands as an MPRIS 2 player on the session bus
// ("org.mpris.MediaPlayer2.quillbeat"): media keys, desktop sound menus and playerctl reach the
// plug-in's transport commands, and they show the latest playback snapshot.

#include <optional>
#include <string>

#include <gio/gio.h>

#include "quillbeat/plugin/platform.hpp"

namespace qb::plugin::linux_platform {

inline constexpr const char* kMprisBusName = "org.mpris.MediaPlayer2.quillbeat";
inline constexpr const char* kMprisObjectPath = "/org/mpris/MediaPlayer2";

class MprisNowPlaying : public NowPlaying {
 public:
  // Connects to the bus at `bus_address` (the session bus when empty) and asks for the name.
  // D-Bus calls are served in the thread-default main context of the constructing thread. Without
  // a bus the player simply does not appear.
  explicit MprisNowPlaying(const std::string& bus_address = {});
  ~MprisNowPlaying() override;
  MprisNowPlaying(const MprisNowPlaying&) = delete;
  MprisNowPlaying& operator=(const MprisNowPlaying&) = delete;

  bool connected() const { return connection_ != nullptr; }
  void set_info(const NowPlayingInfo& info) override;
  void enable_remote_commands(Handler handler) override;

 private:
  static void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar* interface_name,
                             const gchar* method_name, GVariant* parameters, GDBusMethodInvocation* invocation,
                             gpointer self);
  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar* interface_name,
                                   const gchar* property_name, GError**, gpointer self);
  GVariant* property(const std::string& interface_name, const std::string& name) const;
  GVariant* metadata() const;
  std::string playback_status() const;
  void emit_changed();
  int command(RemoteCommand c, std::optional<double> position = std::nullopt);

  GDBusConnection* connection_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  guint root_id_ = 0, player_id_ = 0, owner_id_ = 0;
  std::optional<NowPlayingInfo> info_;
  Handler handler_;
};

}  // namespace qb::plugin::linux_platform
