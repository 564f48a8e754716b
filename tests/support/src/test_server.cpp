/*
 * Runs the API server inside the test process, on its own thread and a loopback port, with an HTTP
 * client aimed at it. The constructor fills the data folder, opens the listener, starts the thread
 * and returns only once the server has handed over its state. stop signals the control object and
 * joins the thread; the destructor does the same.
 */
#include "quillbeat/test/test_server.hpp"

#include <fcntl.h>

#include <future>
#include <stdexcept>

#include "quillbeat/test/loopback.hpp"

namespace qb::test {

TestServer::TestServer(ServiceSettings settings, std::function<void(const std::filesystem::path&)> prepare) {
  if (prepare) prepare(data_.path());
  // Listening starts before the thread does, so port_ is known early and connections can queue.
  const LoopbackListener listener = listen_loopback(128);
  const int fd = listener.fd;
  port_ = listener.port;
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

  auto shared = std::make_shared<const ServiceSettings>(std::move(settings));
  auto paths = server::DataPaths::in(data_.path());
  std::promise<void> started;
  auto ready = started.get_future();
  // started is captured by reference, which works because the constructor waits for it below.
  // state_ is set before the promise, so it is visible after the wait. If the server fails before
  // announcing, the second set_value releases the waiting constructor.
  thread_ = std::thread([this, fd, paths, shared, &started] {
    bool announced = false;
    auto r = server::run_api_server(fd, public_.path(), paths, shared, control_, [&](const server::StatePtr& s) {
      state_ = s;
      announced = true;
      started.set_value();
    });
    if (!r) std::fprintf(stderr, "test server failed: %s\n", r.error().c_str());
    if (!announced) started.set_value();
  });
  ready.wait();
  if (!state_) throw std::runtime_error("test server did not start");

  http::ClientOptions options;
  // Redirects and encoded bodies reach the test just as the server sent them.
  options.max_redirects = 0;
  options.decode_content = false;
  options.timeout = std::chrono::seconds(60);
  options.max_body_bytes = 512u << 20;
  client_ = std::make_unique<http::Client>(options);
}

TestServer::~TestServer() { stop(); }

void TestServer::stop() {
  control_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string TestServer::url(std::string_view path_and_query) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path_and_query);
}

std::expected<http::Response, http::Error> TestServer::get(std::string_view path_and_query,
                                                           http::Headers headers) const {
  return request("GET", path_and_query, std::nullopt, std::move(headers));
}

std::expected<http::Response, http::Error> TestServer::request(std::string method, std::string_view path_and_query,
                                                               std::optional<std::string> body,
                                                               http::Headers headers) const {
  http::Request r;
  r.method = std::move(method);
  r.url = url(path_and_query);
  r.headers = std::move(headers);
  r.body = std::move(body);
  return client_->send(r);
}

}  // namespace qb::test
