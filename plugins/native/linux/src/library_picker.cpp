// The library's file picker: GTK's file chooser, offering audio, JSON and "lxmc" files.
#include "quillbeat/plugin/linux/platform.hpp"

#ifdef QB_PLUGIN_GTK
#include <gtk/gtk.h>
#endif

namespace qb::plugin::linux_platform {

// The display flag is only consulted by the built-in chooser; a supplied picker is called whether
// or not there is a display.
DesktopLibrary::DesktopLibrary(std::filesystem::path data_dir, bool has_display, Picker picker)
    : dir_(std::move(data_dir) / "LocalLibrary"), has_display_(has_display), picker_(std::move(picker)) {}

bool DesktopLibrary::pick_files(PickDone done) {
  if (picker_) return picker_(std::move(done));
  return show_chooser(std::move(done));
}

#ifdef QB_PLUGIN_GTK
namespace {
using Done = std::function<void(std::optional<std::vector<std::filesystem::path>>)>;

// Takes back ownership of the heap callback, so it is freed on return. A response other than
// accept leaves picked empty, which lets the receiver tell a cancelled dialog from a list of
// files.
void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Done> done(static_cast<Done*>(data));
  std::optional<std::vector<std::filesystem::path>> picked;
  if (response == GTK_RESPONSE_ACCEPT) {
    picked.emplace();
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* f = files; f; f = f->next) {
      // The path copies the characters, so the string GTK allocated can be freed straight after;
      // the list cells go separately below.
      picked->emplace_back(static_cast<char*>(f->data));
      g_free(f->data);
    }
    g_slist_free(files);
  }
  g_object_unref(dialog);
  (*done)(std::move(picked));
}
}  // namespace

bool DesktopLibrary::show_chooser(Done done) {
  if (!has_display_) return false;
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new("添加本地音乐", nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, "添加", "取消");
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), TRUE);
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, "音频与歌单");
  for (const char* pattern : {"*.mp3", "*.flac", "*.m4a", "*.aac", "*.ogg", "*.wav", "*.json", "*.lxmc"}) {
    // Each pattern is added in lower and upper case, so both "a.mp3" and "A.MP3" are offered.
    std::string upper = pattern;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    gtk_file_filter_add_pattern(filter, pattern);
    gtk_file_filter_add_pattern(filter, upper.c_str());
  }
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
  // Showing the dialog does not wait for the user, so the callback has to outlive this call. It
  // moves to the heap and on_response deletes it.
  g_signal_connect(chooser, "response", G_CALLBACK(on_response), new Done(std::move(done)));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  return true;
}
#else
// Without GTK the callback is dropped uncalled, and false is the caller's only answer.
bool DesktopLibrary::show_chooser(PickDone) { return false; }
#endif

}  // namespace qb::plugin::linux_platform
