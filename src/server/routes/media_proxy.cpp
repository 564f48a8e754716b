#include "media_proxy.hpp"

#include <boost/url/parse.hpp>

#include "quillbeat/common/text.hpp"

namespace qb::server {

namespace {

constexpr const char* kBrowserUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36";

// Only these upstream headers reach the page, in this order.
constexpr std::string_view kCopiedHeaders[] = {"Content-Type", "Content-Length", "Content-Range", "Accept-Ranges"};

bool contains_fragment(std::string_view host, std::string_view fragment) {
  return !fragment.empty() && host.find(fragment) != std::string_view::npos;
}

}  // namespace

std::string media_referer(const ServiceSettings& settings, std::string_view url, MediaKind kind) {
  const std::string netease = settings.endpoint("netease_web") + "/";
  if (kind == MediaKind::Cover) return netease;
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed || !parsed->has_authority() || parsed->encoded_host().empty()) return netease;
  const std::string host = text::to_lower_ascii(parsed->host());
  if (contains_fragment(host, settings.text("qq_domain")) || contains_fragment(host, settings.text("qq_picture_domain")))
    return settings.endpoint("qq_web") + "/";
  return netease;
}

Response proxy_media(const ApiState& state, Request& request, MediaKind kind) {
  const std::string* url = request.param("url");
  if (!url || !(url->starts_with("http://") || url->starts_with("https://")))
    return Response::text(400, "Invalid url");

  http::Request upstream;
  upstream.url = *url;
  upstream.headers.add("User-Agent", kBrowserUserAgent);
  if (auto range = request.header("range")) upstream.headers.add("Range", std::string(*range));
  upstream.headers.add("Referer", media_referer(*state.settings, *url, kind));

  ReplyStream* out = request.stream;
  bool begun = false;
  http::StreamHandlers handlers;
  handlers.on_head = [&](long status, const http::Headers& headers) {
    Headers reply;
    for (std::string_view name : kCopiedHeaders)
      if (auto value = headers.find(name)) reply.add(std::string(name), std::string(*value));
    // The connection swaps "*" for the server's own origin.
    reply.add("Access-Control-Allow-Origin", "*");
    if (kind == MediaKind::Cover) reply.add("Cache-Control", "public, max-age=86400");
    begun = true;
    // A HEAD request ends here: begin() sends the head and answers false, which stops the
    // upstream transfer.
    return out->begin(static_cast<int>(status), reply);
  };
  handlers.on_data = [&](std::string_view chunk) { return out->write(chunk); };
  // Notices a page that went away while the upstream is silent (nothing to write yet).
  handlers.keep_going = [&] { return !out->peer_closed(); };

  auto result = state.media_client->stream(upstream, handlers);
  if (!begun) {
    // Nothing reached the page yet, so a plain failure reply is still possible.
    if (result) return Response::text(502, "upstream closed without a response");
    return Response::text(502, result.error().message);
  }
  // A transfer cut off midway leaves the reply unfinished; the connection then closes.
  if (result) out->finish();
  Response done;
  done.streamed = true;
  return done;
}

Response audio(const StatePtr& state, Request& request) { return proxy_media(*state, request, MediaKind::Audio); }

Response cover(const StatePtr& state, Request& request) { return proxy_media(*state, request, MediaKind::Cover); }

}  // namespace qb::server
