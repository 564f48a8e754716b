/*
 * Provides the desktop services of the plugin: a task queue on a GLib main context, remote
 * commands that also seek the page, background work and small HTTP requests. Queued tasks run in
 * whichever thread iterates the main context. Background tasks and HTTP callbacks run on detached
 * threads instead, so code there has to post to the queue to get back.
 */
#include "quillbeat/plugin/linux/platform.hpp"

#include <cmath>
#include <thread>

#include "quillbeat/common/http_client.hpp"

namespace qb::plugin::linux_platform {

namespace {

gboolean run_task(gpointer data) {
  (*static_cast<Task*>(data))();
  // Removing the source makes it run once; GLib then calls free_task.
  return G_SOURCE_REMOVE;
}
void free_task(gpointer data) { delete static_cast<Task*>(data); }

// The source owns the heap task and frees it through free_task when destroyed, even if it never
// ran. The context holds its own reference after attaching, so ours is released.
void attach(GMainContext* context, GSource* source, Task task) {
  g_source_set_callback(source, run_task, new Task(std::move(task)), free_task);
  g_source_attach(source, context);
  g_source_unref(source);
}

}  // namespace

GlibMainQueue::GlibMainQueue(GMainContext* context)
    : context_(g_main_context_ref(context ? context : g_main_context_default())) {}
GlibMainQueue::~GlibMainQueue() { g_main_context_unref(context_); }

void GlibMainQueue::post(Task task) { attach(context_, g_idle_source_new(), std::move(task)); }

void GlibMainQueue::post_after(double seconds, Task task) {
  // Rounds to the nearest millisecond: 0.0014 s gives 1, while 0.0004 s gives 0 and becomes an
  // idle source.
  const auto ms = static_cast<guint>(seconds <= 0 ? 0 : seconds * 1000 + 0.5);
  attach(context_, ms == 0 ? g_idle_source_new() : g_timeout_source_new(ms), std::move(task));
}

double GlibMainQueue::now() { return static_cast<double>(g_get_real_time()) / 1e6; }

void DesktopNowPlaying::enable_remote_commands(Handler handler) {
  inner_.enable_remote_commands([handler = std::move(handler), seek = seek_page_](RemoteCommand command,
                                                                                  std::optional<double> position) {
    // The page is moved before the handler runs. It gets 0 for a negative or non-finite target,
    // whereas the handler receives the position unchanged.
    if (command == RemoteCommand::ChangePosition && position && seek) seek(std::isfinite(*position) && *position > 0 ? *position : 0);
    return handler ? handler(command, position) : 200;
  });
}

// Only hands out a new number; the task passed in is dropped without being called.
BackgroundTaskId DesktopAppState::begin_background_task(const std::string&, Task) { return next_++; }

void DesktopAppState::run_in_background(Task task) { std::thread(std::move(task)).detach(); }

CurlLoopbackHttp::CurlLoopbackHttp() {
  http::ClientOptions options;
  options.user_agent = "Quillbeat";
  options.connect_timeout = std::chrono::milliseconds(12'000);
  options.max_redirects = 0;
  // Bodies are limited to 1,048,576 bytes, and redirects are not followed.
  options.max_body_bytes = 1u << 20;
  client_ = std::make_shared<http::Client>(options);
}
CurlLoopbackHttp::~CurlLoopbackHttp() = default;

void CurlLoopbackHttp::get(const std::string& url, double timeout_seconds, std::function<void(HttpResult)> done) {
  http::Request request;
  request.url = url;
  request.timeout = std::chrono::milliseconds(static_cast<long>(timeout_seconds * 1000));
  // The thread holds its own reference to the client, so a request may outlast this object. done
  // is called on that thread.
  std::thread([client = client_, request = std::move(request), done = std::move(done)] {
    auto response = client->send(request);
    if (!response) return done(HttpResult{response.error().message, std::nullopt});
    // An empty body is reported with neither error nor text, so receivers must handle both being
    // absent.
    if (response->body.empty()) return done(HttpResult{std::nullopt, std::nullopt});
    done(HttpResult{std::nullopt, std::move(response->body)});
  }).detach();
}

}  // namespace qb::plugin::linux_platform
