/*
 * Builds one line per failed request and hands it to line(), which writes to the sink if one is
 * set and to standard error otherwise.
 */
#include "core/server_log.hpp"

#include <iostream>

namespace qb::server {

void ServerLog::line(std::string_view text) const {
  // Held during the write as well, so lines do not mix; a sink must not log through this same
  // object.
  std::lock_guard lock(mutex_);
  if (sink_) {
    sink_(text);
    return;
  }
  std::cerr << text << std::endl;
}

void ServerLog::capture(Sink sink) {
  std::lock_guard lock(mutex_);
  sink_ = std::move(sink);
}

void ServerLog::request_failed(const Request& request, std::string_view cause) const {
  std::string text = "Quillbeat: ";
  text += request.method;
  text += ' ';
  text += request.path;
  text += ": ";
  text += cause;
  line(text);
}

void ServerLog::request_failed(const Request& request, const music::MusicClientError& error) const {
  if (error.kind() == music::MusicClientError::Kind::Request && !error.detail().empty()) {
    request_failed(request, error.detail());
  } else {
    request_failed(request, error.message());
  }
}

}  // namespace qb::server
