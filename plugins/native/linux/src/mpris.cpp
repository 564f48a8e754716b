/*
 * Publishes the current track and the media controls on D-Bus under the MPRIS interfaces. The
 * constructor connects, registers both interfaces on one object path and then claims the bus name;
 * the destructor undoes this. set_info stores the state and announces it, while incoming property
 * reads are answered from that same stored state through property(), so signal and reads agree.
 * Incoming method calls are turned into remote commands and passed to the handler, if one is set.
 * The stored info and the handler are shared by all these paths without a lock.
 */
#include "quillbeat/plugin/linux/mpris.hpp"

#include <cmath>
#include <iostream>

namespace qb::plugin::linux_platform {

namespace {

constexpr const char* kRoot = "org.mpris.MediaPlayer2";
constexpr const char* kPlayer = "org.mpris.MediaPlayer2.Player";
// One fixed path stands for whatever is playing. It is sent in the metadata and compared again
// when a client calls SetPosition.
constexpr const char* kTrackId = "/org/quillbeat/track/current";

// The order of the interfaces matters: the constructor registers them by index, the root as 0 and
// the player as 1. GDBus also checks incoming calls against this description, so a method or
// property must be listed here before the callbacks below can see it. The properties are
// read-only, so no setter is needed.
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.mpris.MediaPlayer2">
    <method name="Raise"/>
    <method name="Quit"/>
    <property name="CanQuit" type="b" access="read"/>
    <property name="CanRaise" type="b" access="read"/>
    <property name="HasTrackList" type="b" access="read"/>
    <property name="Identity" type="s" access="read"/>
    <property name="SupportedUriSchemes" type="as" access="read"/>
    <property name="SupportedMimeTypes" type="as" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Next"/>
    <method name="Previous"/>
    <method name="Pause"/>
    <method name="PlayPause"/>
    <method name="Stop"/>
    <method name="Play"/>
    <method name="Seek"><arg direction="in" name="Offset" type="x"/></method>
    <method name="SetPosition"><arg direction="in" name="TrackId" type="o"/><arg direction="in" name="Position" type="x"/></method>
    <method name="OpenUri"><arg direction="in" name="Uri" type="s"/></method>
    <signal name="Seeked"><arg name="Position" type="x"/></signal>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="Rate" type="d" access="read"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Volume" type="d" access="read"/>
    <property name="Position" type="x" access="read"/>
    <property name="MinimumRate" type="d" access="read"/>
    <property name="MaximumRate" type="d" access="read"/>
    <property name="CanGoNext" type="b" access="read"/>
    <property name="CanGoPrevious" type="b" access="read"/>
    <property name="CanPlay" type="b" access="read"/>
    <property name="CanPause" type="b" access="read"/>
    <property name="CanSeek" type="b" access="read"/>
    <property name="CanControl" type="b" access="read"/>
  </interface>
</node>)";

// One table serves both interfaces. It is itself not const, which is what allows the constructor
// to cast the const away and fill in the callbacks.
const GDBusInterfaceVTable* vtable() {
  static GDBusInterfaceVTable table = {};
  return &table;
}

// MPRIS counts in microseconds: 1.5 becomes 1,500,000. NaN, infinity and negative values become 0,
// since converting a non-finite double to an integer is undefined.
gint64 micros(double seconds) { return std::isfinite(seconds) && seconds > 0 ? static_cast<gint64>(seconds * 1e6) : 0; }

}  // namespace

// An empty address means the user's session bus. With an explicit address the flags have to ask
// for client authentication and the message-bus handshake, which g_bus_get_sync does by itself.
MprisNowPlaying::MprisNowPlaying(const std::string& bus_address) {
  GError* error = nullptr;
  if (bus_address.empty()) {
    connection_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  } else {
    connection_ = g_dbus_connection_new_for_address_sync(
        bus_address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
  }
  // A missing bus is not fatal. The object stays usable without a connection: set_info still
  // stores its data, emit_changed returns early and the destructor has nothing to undo.
  if (!connection_) {
    std::cerr << "Quillbeat: no session bus, the media controls are off (" << (error ? error->message : "") << ")"
              << std::endl;
    if (error) g_error_free(error);
    return;
  }
  node_ = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  auto* table = const_cast<GDBusInterfaceVTable*>(vtable());
  table->method_call = &MprisNowPlaying::on_method_call;
  table->get_property = &MprisNowPlaying::on_get_property;
  // The raw this pointer goes along as callback data, so the object must stay at its address until
  // the destructor has unregistered both ids.
  root_id_ = g_dbus_connection_register_object(connection_, kMprisObjectPath, node_->interfaces[0], table, this,
                                               nullptr, nullptr);
  player_id_ = g_dbus_connection_register_object(connection_, kMprisObjectPath, node_->interfaces[1], table, this,
                                                 nullptr, nullptr);
  // The name is claimed last, so a client that reacts to its appearance already finds both
  // interfaces registered.
  owner_id_ = g_bus_own_name_on_connection(connection_, kMprisBusName, G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr,
                                           nullptr, nullptr);
}

// Gives up the name before the objects behind it. The flush sends what is still queued before this
// reference to the connection is dropped.
MprisNowPlaying::~MprisNowPlaying() {
  if (!connection_) return;
  if (owner_id_) g_bus_unown_name(owner_id_);
  if (root_id_) g_dbus_connection_unregister_object(connection_, root_id_);
  if (player_id_) g_dbus_connection_unregister_object(connection_, player_id_);
  g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
  g_object_unref(connection_);
  if (node_) g_dbus_node_info_unref(node_);
}

// Setting a handler also changes what clients read: CanPlay, CanPause, CanGoNext, CanGoPrevious
// and CanControl are true only while there is one.
void MprisNowPlaying::enable_remote_commands(Handler handler) { handler_ = std::move(handler); }

void MprisNowPlaying::set_info(const NowPlayingInfo& info) {
  info_ = info;
  emit_changed();
}

// An explicit rate wins over the page's flag: rate 0 reads as "Paused" even if page_playing is
// true. The flag counts only when no rate was given.
std::string MprisNowPlaying::playback_status() const {
  if (!info_) return "Stopped";
  const bool playing = info_->rate ? *info_->rate != 0 : info_->page_playing;
  return playing ? "Playing" : "Paused";
}

// Returns a floating variant for the receiver to take over. Without info the dictionary is empty,
// and the length is left out while the duration is unknown.
GVariant* MprisNowPlaying::metadata() const {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  if (info_) {
    g_variant_builder_add(&b, "{sv}", "mpris:trackid", g_variant_new_object_path(kTrackId));
    g_variant_builder_add(&b, "{sv}", "xesam:title", g_variant_new_string(info_->title.c_str()));
    // xesam:artist is a list of strings, so the single artist is wrapped in an array of one.
    const gchar* artists[] = {info_->artist.c_str(), nullptr};
    g_variant_builder_add(&b, "{sv}", "xesam:artist", g_variant_new_strv(artists, 1));
    if (info_->duration) g_variant_builder_add(&b, "{sv}", "mpris:length", g_variant_new_int64(micros(*info_->duration)));
  }
  return g_variant_builder_end(&b);
}

// Answers both the bus and emit_changed. An interface other than the root is treated as the
// player, and an unknown name gives null, which on_get_property turns into a D-Bus error.
GVariant* MprisNowPlaying::property(const std::string& interface_name, const std::string& name) const {
  if (interface_name == kRoot) {
    if (name == "CanQuit" || name == "CanRaise" || name == "HasTrackList") return g_variant_new_boolean(FALSE);
    if (name == "Identity") return g_variant_new_string("Quillbeat");
    if (name == "SupportedUriSchemes" || name == "SupportedMimeTypes") return g_variant_new_strv(nullptr, 0);
    return nullptr;
  }
  if (name == "PlaybackStatus") return g_variant_new_string(playback_status().c_str());
  if (name == "Rate" || name == "Volume" || name == "MinimumRate" || name == "MaximumRate") return g_variant_new_double(1.0);
  if (name == "Metadata") return metadata();
  // This is the elapsed time from the last set_info; it is not advanced between calls.
  if (name == "Position") return g_variant_new_int64(info_ ? micros(info_->elapsed) : 0);
  if (name == "CanSeek") return g_variant_new_boolean(FALSE);  // a seek moves only a hand-off player
  if (name == "CanGoNext" || name == "CanGoPrevious" || name == "CanPlay" || name == "CanPause" || name == "CanControl")
    return g_variant_new_boolean(handler_ != nullptr);
  return nullptr;
}

void MprisNowPlaying::emit_changed() {
  if (!connection_) return;
  GVariantBuilder changed;
  g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
  // Both values are sent on each update, changed or not. The names must be ones property() knows,
  // because the "{sv}" entry needs a real variant and not null.
  for (const char* name : {"PlaybackStatus", "Metadata"})
    g_variant_builder_add(&changed, "{sv}", name, property(kPlayer, name));
  // With no destination the signal is broadcast. The last null in the arguments stands for an
  // empty list of invalidated properties, as the new values are sent along.
  g_dbus_connection_emit_signal(connection_, nullptr, kMprisObjectPath, "org.freedesktop.DBus.Properties",
                                "PropertiesChanged",
                                g_variant_new("(sa{sv}as)", kPlayer, &changed, nullptr), nullptr);
}

// Without a handler the command counts as done and gives 200.
int MprisNowPlaying::command(RemoteCommand c, std::optional<double> position) {
  return handler_ ? handler_(c, position) : 200;
}

void MprisNowPlaying::on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar* interface_name,
                                     const gchar* method_name, GVariant* parameters,
                                     GDBusMethodInvocation* invocation, gpointer data) {
  // The arguments have already been checked against the introspection XML, so the fixed formats
  // below match their types. The command's result is not passed on: the client gets an empty
  // success reply for a known method.
  auto* self = static_cast<MprisNowPlaying*>(data);
  const std::string method = method_name;
  bool handled = true;
  if (std::string(interface_name) == kPlayer) {
    if (method == "Play") self->command(RemoteCommand::Play);
    else if (method == "Pause" || method == "Stop") self->command(RemoteCommand::Pause);
    else if (method == "PlayPause")
      self->command(self->playback_status() == "Playing" ? RemoteCommand::Pause : RemoteCommand::Play);
    else if (method == "Next") self->command(RemoteCommand::NextTrack);
    else if (method == "Previous") self->command(RemoteCommand::PreviousTrack);
    else if (method == "Seek") {
      // Seek is relative and in microseconds. With 30 s elapsed, an offset of -5,000,000 asks for
      // position 25. The sum is not limited here, so 2 s elapsed with the same offset passes on
      // -3.
      gint64 offset = 0;
      g_variant_get(parameters, "(x)", &offset);
      const double base = self->info_ ? self->info_->elapsed : 0;
      self->command(RemoteCommand::ChangePosition, base + static_cast<double>(offset) / 1e6);
    } else if (method == "SetPosition") {
      // The "&o" format lends a pointer into parameters instead of copying, so track must not be
      // freed.
      const gchar* track = nullptr;
      gint64 position = 0;
      g_variant_get(parameters, "(&ox)", &track, &position);
      // A position meant for another track is ignored but still answered as success, as MPRIS
      // expects for a stale track id.
      if (std::string(track) == kTrackId) self->command(RemoteCommand::ChangePosition, static_cast<double>(position) / 1e6);
    } else {
      handled = false;
    }
  } else {
    handled = false;
  }
  if (!handled) {
    // Raise, Quit and OpenUri (CanRaise and CanQuit are false, no URI schemes are offered):
    // a caller is told so instead of a success that did nothing.
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.NotSupported",
                                               (method + " is not supported").c_str());
    return;
  }
  // The invocation has to be answered exactly once, which is why the unsupported branch returns
  // before this. Null stands for an empty reply.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// GDBus requires the error to be set whenever null is returned.
GVariant* MprisNowPlaying::on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar* interface_name,
                                           const gchar* property_name, GError** error, gpointer data) {
  GVariant* value = static_cast<MprisNowPlaying*>(data)->property(interface_name, property_name);
  if (!value) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "unknown property %s", property_name);
  return value;
}

}  // namespace qb::plugin::linux_platform
