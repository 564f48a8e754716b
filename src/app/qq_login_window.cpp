/*
 * Shows QQ Music's site in a modal GTK card and turns what happens there into the callbacks given
 * to `present`. A script injected into each frame moves the site towards its QR code and posts
 * state names, which arrive through a WebKit message handler; focus, load and button signals take
 * the same route into `events`. GTK and WebKit get the raw `Impl` pointer as signal data, so
 * `destroy` disconnects those handlers before the widgets go. Cookie calls finish later on the
 * main loop and hold only a weak pointer, so they can outlive the card. Everything that touches
 * the view needs `present` to have succeeded first.
 */
#include "qq_login_window.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "quillbeat/plugin/qq_login.hpp"

namespace qb::mobile {

namespace {

// The injected script, the message handler and the later evaluate call must all name this same
// world; in another world the handler and the drive function would not be found.
constexpr const char* kWorld = "quillbeat-qq-login";
// Must equal the property the script uses under `window.webkit.messageHandlers`, or its posts land
// in the script's own catch and vanish.
constexpr const char* kHandler = "qqLoginState";
// The `&&` makes this a no-op where the drive script left early, for example on a page outside the
// QQ domain, where the function was never defined.
constexpr const char* kDriveCall = "window.__quillbeatDriveQQLogin && window.__quillbeatDriveQQLogin()";

// Runs in its own script world: the site's scripts can neither call it nor post its messages.
constexpr const char* kDriveScript = R"JS((() => {
  const domain = __DOMAIN__;
  const host = String(location.hostname || '').toLowerCase();
  if (!(host === domain || host.endsWith('.' + domain))) return;
  if (window.__quillbeatQQCoordinatorInstalled) return;
  window.__quillbeatQQCoordinatorInstalled = true;

  let firstQr = '';
  let lastSent = '';
  let clickedTab = false;
  let clickedLogin = false;

  const report = (state, detail = '') => {
    const message = state + ':' + detail;
    if (message === lastSent) return;
    lastSent = message;
    try { window.webkit.messageHandlers.qqLoginState.postMessage({ state, detail: String(detail) }); } catch (_) {}
  };
  const visible = (node) => {
    const box = node.getBoundingClientRect();
    if (!(box.width > 0 && box.height > 0)) return false;
    const style = getComputedStyle(node);
    return style.visibility !== 'hidden' && style.display !== 'none';
  };
  const findQr = () => {
    for (const node of document.querySelectorAll('img, canvas')) {
      if (node.id === 'quillbeat-qq-qr-lock') continue;
      const box = node.getBoundingClientRect();
      if (box.width < 110 || box.width > 420 || box.height < 110 || box.height > 420) continue;
      const parentText = String(node.parentElement ? node.parentElement.textContent || '' : '').slice(0, 300);
      const className = typeof node.className === 'string' ? node.className : '';
      const marker = [node.id, className, node.getAttribute('src') || '', parentText].join(' ');
      if (!/qr|qrcode|二维码|扫码/i.test(marker)) continue;
      let data = '';
      try {
        data = node.tagName === 'CANVAS' ? node.toDataURL('image/png') : (node.currentSrc || node.getAttribute('src') || '');
      } catch (_) { data = ''; }
      return { box, data };
    }
    return null;
  };
  const pin = (qr) => {
    if (document.getElementById('quillbeat-qq-qr-lock')) return;
    const img = document.createElement('img');
    img.id = 'quillbeat-qq-qr-lock';
    img.src = qr.data;
    img.alt = '当前 QQ 音乐登录二维码';
    Object.assign(img.style, {
      position: 'fixed', left: qr.box.left + 'px', top: qr.box.top + 'px', width: qr.box.width + 'px',
      height: qr.box.height + 'px', zIndex: '2147483646', background: '#fff', objectFit: 'contain',
      pointerEvents: 'none', margin: '0', padding: '0', border: '0',
    });
    document.documentElement.appendChild(img);
  };
  // Buttons before links before spans before divs: the innermost control gets the click, not
  // a wrapper whose text happens to match too.
  const clickable = (pattern) => {
    for (const selector of ['button', 'a', '[role="button"]', 'span', 'div']) {
      for (const el of document.querySelectorAll(selector)) {
        if (pattern.test(String(el.textContent || '').trim()) && visible(el)) return el;
      }
    }
    return null;
  };
  const drive = () => {
    try {
      const text = String(document.body ? document.body.innerText || '' : '').slice(0, 12000);
      if (/二维码.{0,8}(失效|过期)|已失效|点击刷新/.test(text)) return report('expired');
      if (/已扫码|请在手机上确认|确认登录|正在授权/.test(text)) report('authorizing');
      const qr = findQr();
      if (qr) {
        if (qr.data && !firstQr) {
          firstQr = qr.data;
          pin(qr);
          report('qrReady', String(qr.data.length));
        } else if (qr.data && qr.data !== firstQr) {
          report('expired', 'qrChanged');
        }
        return;
      }
      if (!clickedTab) {
        const tab = clickable(/^QQ\s*登录$/);
        if (tab) { clickedTab = true; tab.click(); return report('openingLogin', 'qqTab'); }
      }
      if (!clickedLogin) {
        const button = clickable(/^(立即登录|登录|登陆)$/);
        if (button) { clickedLogin = true; button.click(); return report('openingLogin', 'loginButton'); }
      }
      report('landing');
    } catch (_) {}
  };
  window.__quillbeatDriveQQLogin = drive;
  new MutationObserver(drive).observe(document, {
    childList: true, subtree: true, attributes: true, attributeFilter: ['src', 'class', 'style'],
  });
  document.addEventListener('DOMContentLoaded', drive);
  setInterval(drive, 700);
  setTimeout(drive, 80);
})();)JS";

// A null label, the state before the card opens and after it closes, reads as empty text.
std::string text_of(GtkWidget* label) {
  const char* text = label ? gtk_label_get_text(GTK_LABEL(label)) : nullptr;
  return text ? text : "";
}

// Runs `fn` once from a later turn of the main loop, never inside the caller. The callable moves
// to the heap, and GLib's destroy notify frees it after the run, or without a run if the source is
// dropped first.
template <class Fn>
void post_idle(Fn fn) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<Fn*>(data))();
        // Ends the source after one run, which also triggers the deletion of the heap copy.
        return G_SOURCE_REMOVE;
      },
      new Fn(std::move(fn)), [](gpointer data) { delete static_cast<Fn*>(data); });
}

}  // namespace

// Puts the domain in as a JSON string, quotes and escapes included, so that it forms a valid
// JavaScript literal whatever it contains. With `qq.com` the first line reads `const domain =
// "qq.com"`; host `y.qq.com` then passes the `.qq.com` suffix test, while `notqq.com` does not.
// Only the first placeholder is replaced, so the script must hold exactly one.
std::string qq_login_drive_script(const std::string& qq_domain) {
  std::string script = kDriveScript;
  const std::string placeholder = "__DOMAIN__";
  script.replace(script.find(placeholder), placeholder.size(), nlohmann::json(qq_domain).dump());
  return script;
}

// The state behind one card at a time, reused when a new card is presented. It lives in a shared
// pointer so that pending cookie callbacks can tell through a weak one whether the owner still
// exists.
struct QqLoginWindow::Impl {
  QqLoginWindowOptions options;
  Events events;
  GtkWidget* window = nullptr;
  // Both labels belong to the window's widget tree; these are borrowed pointers that `destroy`
  // clears along with the window.
  GtkWidget* status = nullptr;
  GtkWidget* prompt = nullptr;
  WebKitWebView* view = nullptr;
  // Sits in no container, so unlike `view` it is kept alive by a reference of our own, released in
  // `drop_warmup`.
  WebKitWebView* warmup = nullptr;
  // Borrowed after `build`: the view holds the reference, so this must not be used once the window
  // is destroyed.
  WebKitUserContentManager* content = nullptr;
  // The last activity seen, kept so that `on_active` reports changes only.
  bool was_active = false;
  // Bumped when the card closes: cookie reads of a closed card answer nothing.
  std::uint64_t generation = 0;

  // Needs an open view; the callers check `view` before asking.
  WebKitCookieManager* cookies() const {
    return webkit_website_data_manager_get_cookie_manager(webkit_web_view_get_website_data_manager(view));
  }

  // The one gate for addresses loaded into either view: one that `may_open_in_login_view` refuses
  // is dropped silently, and the view stays where it was. A null target is ignored too, so callers
  // need not check for an open card.
  void load(WebKitWebView* target, const std::string& url) const {
    if (target && plugin::may_open_in_login_view(url)) webkit_web_view_load_uri(target, url.c_str());
  }

  // Does nothing when no warm-up runs, so it can be called at any time. Destroying the widget does
  // not give up the reference taken in `start_warmup`; the unref after it does.
  void drop_warmup() {
    if (!warmup) return;
    webkit_web_view_stop_loading(warmup);
    gtk_widget_destroy(GTK_WIDGET(warmup));
    g_object_unref(warmup);
    warmup = nullptr;
  }

  // Takes the card down in a fixed order: the warm-up, the message handler, the signals, then the
  // window. Called on an already closed card, it finds null pointers and only bumps the generation
  // and clears the events.
  void destroy() {
    ++generation;
    drop_warmup();
    // Must come before the window is destroyed, because the view inside it holds the reference
    // that keeps the content manager alive.
    if (content) {
      webkit_user_content_manager_unregister_script_message_handler_in_world(content, kHandler, kWorld);
      g_signal_handlers_disconnect_by_data(content, this);
      content = nullptr;
    }
    if (window) {
      // Destroying a window can itself emit signals, such as a change of activity; disconnecting
      // first keeps them from reaching the callbacks during teardown.
      g_signal_handlers_disconnect_by_data(window, this);
      if (view) g_signal_handlers_disconnect_by_data(view, this);
      gtk_widget_destroy(window);
    }
    window = nullptr;
    view = nullptr;
    status = nullptr;
    prompt = nullptr;
    events = {};
  }

  static Impl* of(gpointer data) { return static_cast<Impl*>(data); }

  // Expects the `{state, detail}` object the drive script posts. Only `state` is passed on, and a
  // message that is no object or has no string there is ignored.
  static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    JSCValue* value = webkit_javascript_result_get_js_value(result);
#pragma GCC diagnostic pop
    if (!jsc_value_is_object(value)) return;
    JSCValue* state = jsc_value_object_get_property(value, "state");
    if (jsc_value_is_string(state)) {
      char* text = jsc_value_to_string(state);
      if (auto& fn = of(data)->events.script_state; fn && text) fn(text);
      g_free(text);
    }
    // The property getter hands over a reference, whatever type the value has, so it is released
    // on both paths; `value` belongs to `result` and is not.
    g_object_unref(state);
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    if (auto& fn = of(data)->events.close_pressed) fn();
    // TRUE stops GTK's default handling, which would destroy the window and leave `window`, `view`
    // and the labels dangling.
    return TRUE;  // the controller closes the card when it has finished
  }

  static void on_refresh(GtkButton*, gpointer data) {
    if (auto& fn = of(data)->events.refresh_pressed) fn();
  }

  // The card's own focus stands for the app's activity: leaving it is "resign active",
  // coming back runs the foreground checks.
  static void on_active(GObject* window, GParamSpec*, gpointer data) {
    Impl* impl = of(data);
    const bool active = gtk_window_is_active(GTK_WINDOW(window));
    // Only a change against `was_active` is reported. Since `present` resets it to false, the
    // card's first activation already counts as becoming active, and a repeated notification with
    // the same value reports nothing.
    if (!active && impl->was_active) {
      if (auto& fn = impl->events.will_resign_active) fn();
    } else if (active && !impl->was_active) {
      if (auto& fn = impl->events.did_become_active) fn();
    }
    impl->was_active = active;
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    // The earlier stages of a load, such as started and committed, are of no interest here.
    if (event != WEBKIT_LOAD_FINISHED) return;
    const char* uri = webkit_web_view_get_uri(view);
    GUri* parsed = uri ? g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr) : nullptr;
    const char* host = parsed ? g_uri_get_host(parsed) : nullptr;
    // Copied before the unref below, because `host` points into the parsed address. A missing or
    // unparsable address is reported as an empty host, so the event still fires.
    std::string h = host ? host : "";
    if (parsed) g_uri_unref(parsed);
    if (auto& fn = of(data)->events.navigation_finished) fn(h);
  }

  // A window the site asks for opens in the login view itself, and only for http(s).
  static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (uri && *uri) of(data)->load(view, uri);
    // Returning no widget tells WebKit that no new window is made; the address has already gone to
    // the existing view.
    return nullptr;
  }

  static void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
    if (auto& fn = of(data)->events.content_process_terminated) fn();
  }

  // Creates the widgets and fills in the pointers the other methods test for. The script and
  // message handler are set up before the view exists, so its very first page already has them. No
  // address is loaded here; that waits for `load_profile_page`.
  void build() {
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "QQ 音乐登录");
    gtk_window_set_default_size(GTK_WINDOW(window), 760, 520);
    gtk_window_set_modal(GTK_WINDOW(window), TRUE);
    // The parent is asked for at each opening, and either a missing function or a null window
    // leaves the card free-standing.
    if (GtkWindow* parent = options.parent ? options.parent() : nullptr) {
      gtk_window_set_transient_for(GTK_WINDOW(window), parent);
      gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER_ON_PARENT);
    }
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window, "notify::is-active", G_CALLBACK(on_active), this);

    GtkWidget* header = gtk_header_bar_new();
    gtk_header_bar_set_title(GTK_HEADER_BAR(header), "QQ 音乐登录");
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(header), TRUE);
    GtkWidget* refresh = gtk_button_new_with_label("刷新二维码");
    gtk_widget_set_tooltip_text(refresh, "刷新 QQ 音乐二维码");
    atk_object_set_name(gtk_widget_get_accessible(refresh), "刷新 QQ 音乐二维码");
    g_signal_connect(refresh, "clicked", G_CALLBACK(on_refresh), this);
    gtk_header_bar_pack_end(GTK_HEADER_BAR(header), refresh);
    gtk_window_set_titlebar(GTK_WINDOW(window), header);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    status = gtk_label_new("正在打开官方登录页面");
    gtk_widget_set_margin_top(status, 6);
    gtk_widget_set_margin_bottom(status, 7);
    gtk_widget_set_margin_start(status, 16);
    gtk_widget_set_margin_end(status, 16);
    gtk_style_context_add_class(gtk_widget_get_style_context(status), "dim-label");
    prompt = gtk_label_new("");
    // Keeps the empty prompt out of the `gtk_widget_show_all` at the end; from then on
    // `set_prompt` alone decides whether it shows.
    gtk_widget_set_no_show_all(prompt, TRUE);
    gtk_box_pack_start(GTK_BOX(box), prompt, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), status, FALSE, FALSE, 0);

    content = webkit_user_content_manager_new();
    const std::string script = qq_login_drive_script(options.qq_domain);
    // Injected into all frames, since a login form may sit in an iframe; the script's own host
    // check drops out in frames of other domains. At document start there may be no body yet,
    // which is why the script also waits for DOMContentLoaded and polls.
    WebKitUserScript* drive = webkit_user_script_new_for_world(script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kWorld,
                                                               nullptr, nullptr);
    webkit_user_content_manager_add_script(content, drive);
    webkit_user_script_unref(drive);
    // The handler's name is the signal's detail, so `on_message` hears messages of this handler
    // only.
    const std::string signal = std::string("script-message-received::") + kHandler;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(on_message), this);
    // Registered after the signal is connected, so no message can arrive without a listener.
    webkit_user_content_manager_register_script_message_handler_in_world(content, kHandler, kWorld);

    view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
    g_object_unref(content);  // the view holds it
    configure(view);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_terminated), this);
    gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window), box);
    gtk_widget_show_all(window);
  }

  // Used for the login view and the warm-up view alike, so the site sees the same browser identity
  // from both.
  void configure(WebKitWebView* target) const {
    WebKitSettings* settings = webkit_web_view_get_settings(target);
    webkit_settings_set_user_agent(settings, options.user_agent.c_str());
    // The drive script's clicks are not user gestures, so a login window opened by one would
    // otherwise be blocked before `on_create` sees it.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
    // Lets a page start playback without a click, which nobody could give in the hidden warm-up
    // view.
    webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  }
};

QqLoginWindow::QqLoginWindow(QqLoginWindowOptions options) : impl_(std::make_shared<Impl>()) {
  impl_->options = std::move(options);
}

// Ends an open card without any dismissed callback. Cookie calls still under way find the weak
// pointer expired and drop theirs.
QqLoginWindow::~QqLoginWindow() { impl_->destroy(); }

bool QqLoginWindow::present(Events events) {
  // On false nothing has changed: the events of a card already open stay in force and the new ones
  // are discarded.
  if (impl_->window || !gdk_display_get_default()) return false;  // one card at a time
  // Stored before `build`, because signals connected there look the callbacks up in `events`.
  impl_->events = std::move(events);
  impl_->was_active = false;
  impl_->build();
  return true;
}

void QqLoginWindow::set_status(const std::string& text) {
  if (impl_->status) gtk_label_set_text(GTK_LABEL(impl_->status), text.c_str());
}

void QqLoginWindow::set_prompt(const std::string& text) {
  if (!impl_->prompt) return;
  gtk_label_set_text(GTK_LABEL(impl_->prompt), text.c_str());
  // Empty text hides the label altogether, so it takes no room above the status line.
  gtk_widget_set_visible(impl_->prompt, !text.empty());
}

// Without an open card `done` runs at once, inside this call, with an empty list. Otherwise it
// runs later from the main loop, and not at all if the card closes in between.
void QqLoginWindow::read_cookies(std::function<void(std::vector<plugin::Cookie>)> done) {
  if (!impl_->view) return done({});
  struct Read {
    std::weak_ptr<Impl> impl;
    std::uint64_t generation;
    std::function<void(std::vector<plugin::Cookie>)> done;
  };
  webkit_cookie_manager_get_all_cookies(
      impl_->cookies(), nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Read> read(static_cast<Read*>(data));
        GError* error = nullptr;
        // On an error the list is null, so `done` still runs and gets no cookies.
        GList* list = webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
        if (error) g_error_free(error);
        std::vector<plugin::Cookie> cookies;
        for (GList* it = list; it; it = it->next) {
          auto* cookie = static_cast<SoupCookie*>(it->data);
          const char* name = soup_cookie_get_name(cookie);
          const char* value = soup_cookie_get_value(cookie);
          const char* domain = soup_cookie_get_domain(cookie);
          cookies.push_back({name ? name : "", value ? value : "", domain ? domain : ""});
        }
        // The finish call hands over both the list and its cookies; the strings were copied above,
        // so both can go now.
        g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
        auto impl = read->impl.lock();
        // The generation catches what the weak pointer cannot: a read started at generation 0
        // finds 1 after a close and stays silent, even if a new card is already open.
        if (!impl || impl->generation != read->generation) return;
        read->done(std::move(cookies));
      },
      new Read{impl_, impl_->generation, std::move(done)});
}

// With nothing to delete or no card open, `done` is still called, but from the main loop, so
// callers never see it run inside this call.
void QqLoginWindow::delete_cookies(const std::vector<plugin::Cookie>& doomed, plugin::Task done) {
  if (!impl_->view || doomed.empty()) return post_idle(std::move(done));
  // The store's own cookie objects carry the path and flags a deletion must match.
  struct Pass {
    std::weak_ptr<Impl> impl;
    std::vector<plugin::Cookie> doomed;
    plugin::Task done;
    // Holds `done` back until everything has finished. With two matching cookies it goes from 1 to
    // 3; the end of the listing makes it 2, and the two deletions bring it to 0. Starting at 0
    // would let the first settled deletion end the pass too early.
    int pending = 1;  // the listing itself, then one per deletion
    static void settle(Pass* pass) {
      if (--pass->pending > 0) return;
      // Moved out before the pass is deleted, so that the callback runs with the bookkeeping
      // already gone.
      plugin::Task done = std::move(pass->done);
      // Unlike `read_cookies`, closing the card does not silence the callback; only the end of the
      // `QqLoginWindow` does.
      const bool alive = !pass->impl.expired();
      delete pass;
      if (alive && done) done();
    }
  };
  auto* pass = new Pass{impl_, doomed, std::move(done)};
  webkit_cookie_manager_get_all_cookies(
      impl_->cookies(), nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* pass = static_cast<Pass*>(data);
        auto* manager = WEBKIT_COOKIE_MANAGER(source);
        GError* error = nullptr;
        GList* list = webkit_cookie_manager_get_all_cookies_finish(manager, result, &error);
        if (error) g_error_free(error);
        for (GList* it = list; it; it = it->next) {
          auto* cookie = static_cast<SoupCookie*>(it->data);
          const std::string name = soup_cookie_get_name(cookie) ? soup_cookie_get_name(cookie) : "";
          const std::string domain = soup_cookie_get_domain(cookie) ? soup_cookie_get_domain(cookie) : "";
          // Name and domain decide the match, so cookies that differ only by path are all deleted.
          const bool listed = std::any_of(pass->doomed.begin(), pass->doomed.end(), [&](const plugin::Cookie& c) {
            return c.name == name && c.domain == domain;
          });
          if (!listed) continue;
          // Counted before the request starts, so the pass cannot reach zero while a deletion is
          // outstanding.
          ++pass->pending;
          webkit_cookie_manager_delete_cookie(
              manager, cookie, nullptr,
              [](GObject* source, GAsyncResult* result, gpointer data) {
                // The outcome is not looked at: a failed deletion counts as settled, and `done`
                // therefore says that the attempts are over, not that each succeeded.
                webkit_cookie_manager_delete_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr);
                Pass::settle(static_cast<Pass*>(data));
              },
              pass);
        }
        g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
        // Settles the listing's own share. If nothing matched or the listing failed, this is the
        // call that finishes the pass.
        Pass::settle(pass);
      },
      pass);
}

void QqLoginWindow::load_profile_page() { impl_->load(impl_->view, impl_->options.profile_url); }

// Nudges the script from outside its own timer and mutation observer. The call reaches the main
// frame only; any progress comes back through `on_message`, so the result here is just released.
void QqLoginWindow::run_drive_step() {
  if (!impl_->view) return;
  webkit_web_view_evaluate_javascript(impl_->view, kDriveCall, -1, kWorld, nullptr, nullptr,
                                      [](GObject* source, GAsyncResult* result, gpointer) {
                                        GError* error = nullptr;
                                        JSCValue* value = webkit_web_view_evaluate_javascript_finish(
                                            WEBKIT_WEB_VIEW(source), result, &error);
                                        if (value) g_object_unref(value);
                                        if (error) g_error_free(error);
                                      },
                                      nullptr);
}

void QqLoginWindow::start_warmup() {
  if (!impl_->view || impl_->warmup) return;
  // A related view shares the login view's data store, so the player page's cookies land there.
  impl_->warmup = WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(impl_->view));
  // A new widget has only a floating reference and no container will claim this one, so it is
  // claimed here; `drop_warmup` gives it back.
  g_object_ref_sink(impl_->warmup);
  impl_->configure(impl_->warmup);
  impl_->load(impl_->warmup, impl_->options.player_url);
}

void QqLoginWindow::stop_warmup() { impl_->drop_warmup(); }

// The card is gone by the time `dismissed` runs, since teardown happens now and the callback is
// queued for a later turn of the loop.
void QqLoginWindow::close(plugin::Task dismissed) {
  impl_->destroy();
  post_idle(std::move(dismissed));
}

std::string QqLoginWindow::status_text() const { return text_of(impl_->status); }
std::string QqLoginWindow::prompt_text() const { return text_of(impl_->prompt); }
bool QqLoginWindow::is_open() const { return impl_->window != nullptr; }
// Calls the signal handlers directly with null widgets, which they do not use, so the events fire
// as for a real click. Pressing close only reports the wish; the card stays open until `close`.
void QqLoginWindow::press_refresh() { Impl::on_refresh(nullptr, impl_.get()); }
void QqLoginWindow::press_close() { Impl::on_delete(nullptr, nullptr, impl_.get()); }

std::string QqLoginWindow::current_uri() const {
  const char* uri = impl_->view ? webkit_web_view_get_uri(impl_->view) : nullptr;
  return uri ? uri : "";
}

}  // namespace qb::mobile
