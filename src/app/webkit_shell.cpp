/*
 * Runs the app's main window: a GTK window filled by one WebKit view, with a GLib main loop that
 * carries calls between page and native code. A page message goes from the script handler through
 * `on_message` to the command router, and the answer returns as a script evaluated in the page.
 * `run` shows the bundled page, starts set-up from inside the loop and takes everything down when
 * the loop ends. Methods that other threads may call do not touch the view themselves; they post a
 * task to the loop, holding a weak pointer that tells whether the shell still exists.
 */
#include "webkit_shell.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <iostream>

#include "bridge.hpp"

namespace qb::mobile {

// State shared by the window's callbacks. Signal handlers get it as a raw pointer, while posted
// tasks hold it weakly and must check both the lock and `view`, because `view` turns null when
// `run` ends, before the object dies.
struct WebKitShell::Impl {
  WindowConfig config;
  // Points at the shell's own router, so it is valid as long as the shell is.
  CommandRouter* router = nullptr;
  Shell* shell = nullptr;
  // Lets a member that has only `this` hand out weak pointers; a strong one here would keep the
  // object alive forever.
  std::weak_ptr<Impl> self;
  SetupHook setup;
  std::function<void()> on_exit;

  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  GMainLoop* loop = nullptr;
  // What `run` returns: 0 unless set-up fails.
  int status = 0;
  bool closing = false;
  // Non-zero only while the grace timer is pending, which tells `run` whether there is a source
  // left to remove.
  guint close_timer = 0;

  void quit() {
    if (loop) g_main_loop_quit(loop);
  }

  // Leaving the page runs its pagehide handlers (the page sends its settings to the server
  // there); the loop ends when the blank page has loaded, or after a grace period.
  void begin_close() {
    // Further close requests are ignored, so there is one timer and one blank load.
    if (closing) return;
    // Set before the blank page is requested, because `on_load_changed` ends the loop on a
    // finished load only when it sees this flag; `emit_event` also stops delivering from here on.
    closing = true;
    gtk_widget_hide(window);
    webkit_web_view_load_uri(view, "about:blank");
    close_timer = g_timeout_add_seconds(
        3,
        [](gpointer data) -> gboolean {
          // The source ends with this call, so its id is cleared; otherwise `run` would try to
          // remove a source that no longer exists.
          static_cast<Impl*>(data)->close_timer = 0;
          static_cast<Impl*>(data)->quit();
          return G_SOURCE_REMOVE;
        },
        this);
  }

  std::string current_uri() const {
    const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
    return uri ? uri : "";
  }

  // Needs an open view, which the callers check. With no world named, the script runs among the
  // page's own scripts rather than in the bridge's world.
  void evaluate(const std::string& script) {
    webkit_web_view_evaluate_javascript(
        view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (value) g_object_unref(value);
          if (error) g_error_free(error);  // the page went away or replaced the bridge: nothing to settle
        },
        nullptr);
  }

  void on_message(const std::string& text) {
    auto msg = bridge::read_message(text);
    // A message that cannot be read has no usable id to answer to, so it is dropped.
    if (!msg) return;
    std::weak_ptr<Impl> weak = self;
    // Id and address are copied first, because `msg` is partly moved into the call below while the
    // answer still needs both.
    const std::string id = msg->id;
    const std::string href = msg->href;
    // The window label comes from our configuration, not from the page. The `true` marks a
    // top-frame call: the bridge's scripts are injected into the top frame only.
    PageCall call{config.label, std::move(msg->href), true, std::move(msg->key), std::move(msg->args)};
    router->dispatch(std::move(call), [weak, id, href](bool ok, nlohmann::ordered_json value) {
      // A handler may answer late or from another thread, so the reply hops to the main loop
      // before it touches the view.
      post([weak, id, href, ok, value = std::move(value)] {
        auto impl = weak.lock();
        if (!impl || !impl->view) return;
        // Only a page of the origin that asked gets the answer.
        if (!bridge::same_origin(impl->current_uri(), href)) return;
        impl->evaluate(bridge::settle_script(id, ok, value));
      });
    });
  }

  // Queues `fn` for one run on the default main context, and may be called from any thread. The
  // heap copy is freed by the destroy notify, so tasks run in the order they were posted and clean
  // up after themselves.
  static void post(std::function<void()> fn) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(fn)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  void build_window(const std::filesystem::path& public_dir);
};

namespace {

WebKitShell::Impl* impl_of(gpointer data) { return static_cast<WebKitShell::Impl*>(data); }

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  JSCValue* value = webkit_javascript_result_get_js_value(result);
#pragma GCC diagnostic pop
  // The bridge sends its messages as text; values of other types are ignored.
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  impl_of(data)->on_message(text ? text : "");
  g_free(text);
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  impl_of(data)->begin_close();
  // Stops GTK from destroying the window now: the page still has to be left, and `run` destroys
  // the window after the loop.
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // Loads that finish during normal use pass by here without effect.
  if (impl_of(data)->closing && event == WEBKIT_LOAD_FINISHED) impl_of(data)->quit();
}

// A signal from the system ends the loop directly, without the blank page and grace period of
// `begin_close`.
gboolean on_stop_signal(gpointer data) {
  impl_of(data)->quit();
  // Keeps the source installed, so that the ids `run` removes afterwards are still valid.
  return G_SOURCE_CONTINUE;
}

// A null `world` puts the script among the page's own scripts, a name puts it in that isolated
// world. Both kinds run before the page's own code.
WebKitUserScript* top_frame_script(const std::string& source, const char* world) {
  return world ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr)
               : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
}

}  // namespace

void WebKitShell::Impl::build_window(const std::filesystem::path& public_dir) {
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The bridge has two halves: one script in the page's world, one in the bridge's own world,
  // where the message handler is registered. Page code therefore cannot post to the handler
  // directly.
  for (auto [source, world] : {std::pair{&bridge::page_script(), static_cast<const char*>(nullptr)},
                               std::pair{&bridge::world_script(), bridge::kWorld}}) {
    WebKitUserScript* script = top_frame_script(*source, world);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  const std::string signal = std::string("script-message-received::") + bridge::kHandler;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_script_message), this);
  // Registered after its signal is connected, so no message is lost in between.
  webkit_user_content_manager_register_script_message_handler_in_world(content, bridge::kHandler, bridge::kWorld);

  view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
  // The view holds its own reference from here on.
  g_object_unref(content);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  // The bundled page shows until set-up points the window at the server.
  gchar* first = g_filename_to_uri((public_dir / config.page).c_str(), nullptr, nullptr);
  // The conversion needs an absolute path. If the resource folder was not found, `public_dir` is
  // empty, the path is just the page's relative name, the result is null, and the window opens
  // without a page.
  if (first) webkit_web_view_load_uri(view, first);
  g_free(first);
  gtk_widget_show_all(window);
}

WebKitShell::WebKitShell(ShellOptions options, const AppConfig& config)
    : LinuxShell(std::move(options)), impl_(std::make_shared<Impl>()) {
  const WindowConfig* main = config.window("main");
  // Without a "main" entry in the configuration, a window of 800 by 600 with the product's name as
  // title stands in.
  impl_->config = main ? *main : WindowConfig{"main", "index.html", config.product_name, 800, 600};
  impl_->router = &commands_;
  impl_->shell = this;
  // Possible only now that the shared pointer owns the object.
  impl_->self = impl_;
  commands_.set_table(config.commands);
}

WebKitShell::~WebKitShell() {
  // `run` clears `window` on its way out, so this applies only to a window it did not take down
  // itself.
  if (impl_->window) gtk_widget_destroy(impl_->window);
  if (impl_->loop) g_main_loop_unref(impl_->loop);
}

bool WebKitShell::open_display() {
  // GTK is initialised on the first call only; later calls repeat that answer, a failure included.
  static const bool opened = gtk_init_check(nullptr, nullptr);
  return opened;
}

// Answers by label alone, even before the window is built; `navigate` is what reports that it is
// not open.
Window* WebKitShell::window(std::string_view label) { return label == impl_->config.label ? &main_ : nullptr; }

GtkWindow* WebKitShell::gtk_window() { return impl_->window ? GTK_WINDOW(impl_->window) : nullptr; }

void WebKitShell::set_setup(SetupHook hook) { impl_->setup = std::move(hook); }

void WebKitShell::on_exit(std::function<void()> fn) { impl_->on_exit = std::move(fn); }

std::expected<void, std::string> WebKitShell::MainWindow::navigate(const std::string& url) {
  Impl& impl = *shell_.impl_;
  if (!impl.view) return std::unexpected(std::string("the main window is not open"));
  // If the announcement fails, its error goes back to the caller and the page shown stays as it
  // is.
  if (auto ok = announce_listening(url); !ok) return ok;
  webkit_web_view_load_uri(impl.view, url.c_str());
  return {};
}

int WebKitShell::run() {
  if (!open_display()) {
    std::cerr << "Quillbeat: cannot open the display" << std::endl;
    return 1;
  }
  Impl& impl = *impl_;
  auto public_dir = resolve_resource("public");
  impl.build_window(public_dir ? *public_dir : std::filesystem::path());
  impl.loop = g_main_loop_new(nullptr, FALSE);
  const guint sigint = g_unix_signal_add(SIGINT, on_stop_signal, &impl);
  const guint sigterm = g_unix_signal_add(SIGTERM, on_stop_signal, &impl);

  // Set-up runs from inside the loop because a quit requested before `g_main_loop_run` has no
  // effect: a failure reported too early would leave the app running. It also lets set-up call
  // `navigate`, as the window already exists.
  g_idle_add(
      [](gpointer data) -> gboolean {
        Impl& impl = *impl_of(data);
        if (impl.setup) {
          auto ok = impl.setup(*impl.shell);
          if (!ok) {
            report_setup_failure(ok.error());
            // The failure travels out as the exit status once the loop has stopped.
            impl.status = 1;
            impl.quit();
          }
        }
        return G_SOURCE_REMOVE;
      },
      &impl);

  g_main_loop_run(impl.loop);
  // These sources and the timer carry a raw pointer to `impl`, so they go before anything could
  // let them fire again.
  g_source_remove(sigint);
  g_source_remove(sigterm);
  // Still pending when the blank page loaded within the three seconds, or when a signal ended the
  // loop during the wait.
  if (impl.close_timer) g_source_remove(impl.close_timer);
  // Runs after the last page event but while the window still exists.
  if (impl.on_exit) impl.on_exit();
  gtk_widget_destroy(impl.window);
  impl.window = nullptr;
  // Cleared before the drain below, so that tasks still queued see a closed window instead of a
  // destroyed view.
  impl.view = nullptr;
  // Works off what is already queued without waiting for more. Tasks from `run_page_function` or
  // `save_screenshot` that had not started yet answer their futures with an error here instead of
  // leaving callers waiting.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  return impl.status;
}

// The checks run in the posted task, not in the caller, so a dropped event shows up only on stderr
// or, with no page or the wrong page, not at all.
void WebKitShell::emit_event(std::string name, std::string detail_json) {
  std::weak_ptr<Impl> weak = impl_;
  Impl::post([weak, name = std::move(name), detail_json = std::move(detail_json)] {
    auto impl = weak.lock();
    if (!impl || !impl->view || impl->closing) return;
    if (!bridge::valid_event_name(name)) {
      std::cerr << "Quillbeat: dropped an event with an invalid name" << std::endl;
      return;
    }
    // Parsed without exceptions; bad text gives a discarded value. Only a parsed value goes into
    // the script, so malformed detail cannot break it.
    auto detail = nlohmann::ordered_json::parse(detail_json, nullptr, false);
    if (detail.is_discarded()) {
      std::cerr << "Quillbeat: dropped event " << name << ": its detail is not JSON" << std::endl;
      return;
    }
    // Native state goes only to the app's own page.
    if (!impl->router->page_allowed(impl->config.label, impl->current_uri())) return;
    impl->evaluate(bridge::event_script(name, detail));
  });
}

// The answer is the function's result as JSON text, or an error message. Do not wait for the
// future on the main loop's thread: the loop is what fulfils it, so the wait would not end.
std::future<std::expected<std::string, std::string>> WebKitShell::run_page_function(std::string body) {
  using Result = std::expected<std::string, std::string>;
  // Shared because `std::function` needs a copyable callable and a promise can only be moved.
  auto done = std::make_shared<std::promise<Result>>();
  auto future = done->get_future();
  std::weak_ptr<Impl> weak = impl_;
  Impl::post([weak, body = std::move(body), done] {
    auto impl = weak.lock();
    if (!impl || !impl->view) {
      done->set_value(std::unexpected(std::string("the main window is not open")));
      return;
    }
    webkit_web_view_call_async_javascript_function(
        impl->view, body.data(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          // Takes back the heap-allocated shared pointer passed as user data, so that it is freed
          // on every return.
          std::unique_ptr<std::shared_ptr<std::promise<Result>>> done(
              static_cast<std::shared_ptr<std::promise<Result>>*>(data));
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (!value) {
            (*done)->set_value(std::unexpected(std::string(error ? error->message : "no result")));
            if (error) g_error_free(error);
            return;
          }
          char* json = jsc_value_to_json(value, 0);
          (*done)->set_value(std::string(json ? json : "null"));
          g_free(json);
          g_object_unref(value);
        },
        new std::shared_ptr<std::promise<Result>>(done));
  });
  return future;
}

void WebKitShell::close_main_window() {
  std::weak_ptr<Impl> weak = impl_;
  Impl::post([weak] {
    // Takes the same route as the user's close button: the delete event, then `begin_close`.
    if (auto impl = weak.lock(); impl && impl->window) gtk_window_close(GTK_WINDOW(impl->window));
  });
}

// Writes the visible part of the page as a PNG. As with `run_page_function`, the future is
// fulfilled by the main loop and must not be waited for on its thread.
std::future<std::expected<void, std::string>> WebKitShell::save_screenshot(std::filesystem::path file) {
  using Result = std::expected<void, std::string>;
  // Keeps path and promise together until the file is written; shared, since the posted task must
  // be copyable.
  struct Job {
    std::filesystem::path file;
    std::promise<Result> done;
  };
  auto job = std::make_shared<Job>();
  job->file = std::move(file);
  auto future = job->done.get_future();
  std::weak_ptr<Impl> weak = impl_;
  // The web view fills the window; its snapshot holds what the page draws, WebGL included,
  // which a grab of the X window misses while the view composites on the GPU.
  Impl::post([weak, job] {
    auto impl = weak.lock();
    if (!impl || !impl->view) {
      job->done.set_value(std::unexpected(std::string("the main window is not open")));
      return;
    }
    webkit_web_view_get_snapshot(
        impl->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::shared_ptr<Job>> job(static_cast<std::shared_ptr<Job>*>(data));
          GError* error = nullptr;
          cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (!surface) {
            (*job)->done.set_value(std::unexpected(std::string(error ? error->message : "no snapshot")));
            if (error) g_error_free(error);
            return;
          }
          const cairo_status_t written = cairo_surface_write_to_png(surface, (*job)->file.c_str());
          // Released before the status is checked, so a failed write does not leak the surface.
          cairo_surface_destroy(surface);
          if (written != CAIRO_STATUS_SUCCESS) {
            (*job)->done.set_value(std::unexpected(std::string(cairo_status_to_string(written))));
            return;
          }
          (*job)->done.set_value({});
        },
        new std::shared_ptr<Job>(job));
  });
  return future;
}

}  // namespace qb::mobile
