/*
 * Runs blocking HTTP transfers on libcurl, either collecting the reply in memory or passing it
 * piece by piece to handlers. Both ways borrow a curl handle from the client's pool, let perform
 * check the request, configure the handle and run it, then give the handle back. While it runs,
 * curl calls the Transfer callbacks, which gather headers, hold back the heads of interim and
 * followed redirect replies, and stop the transfer when a limit is passed or a handler says so.
 * The flags they set tell perform why a transfer ended. Handles of one client share DNS and TLS
 * session data under mutexes.
 */
#include "quillbeat/common/http_client.hpp"

#include <array>
#include <cstring>
#include <mutex>

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "quillbeat/common/text.hpp"

namespace qb::http {

// The view points into items, so it is valid only until the headers change; with repeated names
// the first wins.
std::optional<std::string_view> Headers::find(std::string_view name) const {
  for (const auto& [k, v] : items)
    if (text::iequals(k, name)) return std::string_view(v);
  return std::nullopt;
}

std::vector<std::string_view> Headers::all(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& [k, v] : items)
    if (text::iequals(k, name)) out.emplace_back(v);
  return out;
}

void Headers::set(std::string name, std::string value) {
  std::erase_if(items, [&](const Header& h) { return text::iequals(h.first, name); });
  items.emplace_back(std::move(name), std::move(value));
}

std::string url_without_query(std::string_view url) {
  auto cut = url.find_first_of("?#");
  return std::string(url.substr(0, cut));
}

namespace {

void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// DNS and TLS sessions are shared between handles; connections stay with their handle.
struct Share {
  CURLSH* share = nullptr;
  // One mutex per kind of data, so a DNS lookup does not wait for TLS session access. curl gets
  // this object's address, so it must not move.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  Share() {
    share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Share::lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Share::unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~Share() { curl_share_cleanup(share); }
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Share*>(self)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) { static_cast<Share*>(self)->locks[data].unlock(); }
};

struct Transfer {
  const ClientOptions* options = nullptr;
  std::size_t max_body_bytes = 0;
  CURL* easy = nullptr;
  const StreamHandlers* handlers = nullptr;  // streaming mode when set
  Response response;
  bool head_sent = false;
  bool too_large = false;
  bool aborted = false;

  // Tells whether this head belongs to the reply the caller gets. A 302 with Location is held back
  // while redirects are followed, but with max_redirects at 0 it is the reply itself, as is a 304.
  bool is_final_head() const {
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 100 && code < 200) return false;
    const bool redirect = code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
    if (redirect && options->max_redirects > 0 && response.headers.find("location")) return false;
    return true;
  }

  // Called from the end of the head, the arrival of body bytes and the end of the transfer;
  // head_sent makes on_head run at most once.
  bool deliver_head() {
    if (head_sent) return true;
    head_sent = true;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status);
    if (handlers && handlers->on_head && !handlers->on_head(response.status, response.headers)) {
      aborted = true;
      return false;
    }
    return true;
  }

  static size_t on_header(char* data, size_t size, size_t n, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    std::string_view line(data, size * n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    // A status line opens a new reply, so headers of an interim or redirect reply before it are
    // dropped.
    if (line.starts_with("HTTP/")) {
      self->response.headers.items.clear();
    } else if (line.empty()) {
      // The blank line ends the head. Returning 0, not the length, makes curl break off the
      // transfer.
      if (self->is_final_head() && !self->deliver_head()) return 0;
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      std::string_view name = line.substr(0, colon);
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      self->response.headers.add(std::string(name), std::string(value));
    }
    return size * n;
  }

  static size_t on_write(char* data, size_t size, size_t n, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    const size_t len = size * n;
    if (!self->deliver_head()) return 0;
    if (self->handlers) {
      if (self->handlers->on_data && !self->handlers->on_data(std::string_view(data, len))) {
        self->aborted = true;
        return 0;
      }
      return len;
    }
    // Counts bytes after decoding, which the announced length cannot show. With a limit of 100 and
    // 90 held, 10 more fit and 11 fail.
    if (self->response.body.size() + len > self->max_body_bytes) {
      self->too_large = true;
      return 0;
    }
    self->response.body.append(data, len);
    return len;
  }

  // curl calls this also while no data arrives, so keep_going can end a stalled transfer; non-zero
  // means stop.
  static int on_progress(void* self_ptr, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* self = static_cast<Transfer*>(self_ptr);
    if (self->handlers && self->handlers->keep_going && !self->handlers->keep_going()) {
      self->aborted = true;
      return 1;
    }
    return 0;
  }
};

CURLcode add_extra_ca(CURL*, void* ssl_ctx, void* file) {
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  if (X509_STORE_load_file(store, static_cast<const char*>(file)) != 1) return CURLE_SSL_CACERT_BADFILE;
  return CURLE_OK;
}

Error make_error(CURLcode code, const char* detail, const Request& request) {
  Error e;
  switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
      e.kind = Error::Kind::Connect;
      break;
    case CURLE_OPERATION_TIMEDOUT:
      e.kind = Error::Kind::Timeout;
      break;
    case CURLE_ABORTED_BY_CALLBACK:
      e.kind = Error::Kind::Aborted;
      break;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      e.kind = Error::Kind::InvalidRequest;
      break;
    default:
      e.kind = Error::Kind::Other;
  }
  std::string msg = (detail && *detail) ? detail : curl_easy_strerror(code);
  // curl's own texts name hosts, not queries, but make sure nothing after "?" leaks.
  const std::string full = request.url;
  if (auto q = full.find('?'); q != std::string::npos) {
    const std::string query = full.substr(q);
    // The query holds at least its question mark, so each erase shortens the message and the loop
    // ends.
    for (auto at = msg.find(query); at != std::string::npos; at = msg.find(query)) msg.erase(at, query.size());
  }
  e.message = std::move(msg);
  return e;
}

}  // namespace

struct Client::Pool {
  // Declared first, so destroyed last: curl wants the share released after the handles that use
  // it, which the destructor body cleans up earlier.
  Share share;
  std::mutex mutex;
  std::vector<CURL*> idle;
  static constexpr std::size_t kMaxIdle = 16;

  CURL* acquire() {
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        // The latest handle returned goes out first; its connections are the likeliest to be still
        // open.
        CURL* h = idle.back();
        idle.pop_back();
        return h;
      }
    }
    // libcurl's global set-up (OpenSSL's configuration and providers, several ms) waits for
    // the first transfer, so start-up does not pay for it.
    global_init_once();
    return curl_easy_init();
  }
  void release(CURL* h) {
    // The options point into perform's stack and the caller's request, so they must go before the
    // next use.
    curl_easy_reset(h);  // keeps live connections
    std::lock_guard lock(mutex);
    if (idle.size() < kMaxIdle) {
      idle.push_back(h);
      return;
    }
    curl_easy_cleanup(h);
  }
  ~Pool() {
    for (CURL* h : idle) curl_easy_cleanup(h);
  }
};

Client::Client(ClientOptions options) : options_(std::move(options)) {
  pool_ = std::make_unique<Pool>();
}

Client::~Client() = default;

namespace {

// Returns the final status and leaves the reply in t. t.handlers must be set before the call,
// because it decides whether the body limit and the progress callback apply.
std::expected<long, Error> perform(const ClientOptions& options, CURL* easy, CURLSH* share, const Request& request,
                                   Transfer& t) {
  if (!request.url.starts_with("http://") && !request.url.starts_with("https://"))
    return std::unexpected(Error{Error::Kind::InvalidRequest, "unsupported address scheme"});
  for (const auto& [k, v] : request.headers.items) {
    if (!text::is_safe_header_value(k) || !text::is_safe_header_value(v) || k.find(':') != std::string::npos)
      return std::unexpected(Error{Error::Kind::InvalidRequest, "header value holds a forbidden byte"});
  }

  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(easy, CURLOPT_SHARE, share);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, options.redirect_protocols.c_str());
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  // Keeps curl from using signals for timeouts, which would be unsound with several threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 256L * 1024L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  const auto total = request.timeout.value_or(options.timeout);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(total.count()));
  // Ends a transfer that stays below the given rate for the given time; it comes back as Timeout.
  if (options.low_speed_bytes > 0) {
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, options.low_speed_bytes);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.low_speed_time.count()));
  }
  if (options.max_redirects > 0) {
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, options.max_redirects);
  }
  if (options.decode_content) curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
  if (!options.user_agent.empty()) curl_easy_setopt(easy, CURLOPT_USERAGENT, options.user_agent.c_str());
  if (options.extra_ca_file) {
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &add_extra_ca);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, const_cast<char*>(options.extra_ca_file->c_str()));
  }

  if (request.method == "HEAD") {
    // Setting only the method name would leave curl waiting for a body that a HEAD reply never
    // has.
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET" || request.body) {
    // A GET with a body needs its method named, because POSTFIELDS would otherwise turn it into a
    // POST.
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.body) {
    // The explicit size lets a body hold NUL bytes; curl does not copy the data, so the request
    // must outlive the transfer.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body->data());
  }

  curl_slist* list = nullptr;
  for (const auto& [k, v] : request.headers.items) {
    // For curl a bare "Name:" removes a header, while "Name;" sends it with an empty value.
    std::string line = k + (v.empty() ? ";" : ": " + v);
    list = curl_slist_append(list, line.c_str());
  }
  // curl adds "Expect: 100-continue" to large bodies; the services never ask for it.
  list = curl_slist_append(list, "Expect:");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);

  t.options = &options;
  t.easy = easy;
  t.max_body_bytes = request.max_body_bytes.value_or(options.max_body_bytes);
  // A buffered reply that announces more than it may hold fails before its body is read.
  if (!t.handlers) curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t.max_body_bytes));
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::on_write);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  if (t.handlers && t.handlers->keep_going) {
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);
  }

  CURLcode rc = curl_easy_perform(easy);
  curl_slist_free_all(list);
  if (rc == CURLE_OK) {
    // Delivers the head if no callback did; otherwise it does nothing.
    if (!t.deliver_head()) return std::unexpected(Error{Error::Kind::Aborted, "transfer stopped"});
    return t.response.status;
  }
  // curl reports a stop in on_header or on_write as a plain write error, so the flags are checked
  // before its code is sorted.
  if (t.too_large || rc == CURLE_FILESIZE_EXCEEDED)
    return std::unexpected(Error{Error::Kind::TooLarge, "response body too large"});
  if (t.aborted) return std::unexpected(Error{Error::Kind::Aborted, "transfer stopped"});
  return std::unexpected(make_error(rc, errbuf, request));
}

}  // namespace

std::expected<Response, Error> Client::send(const Request& request) const {
  CURL* easy = pool_->acquire();
  if (!easy) return std::unexpected(Error{Error::Kind::Other, "cannot create HTTP handle"});
  Transfer t;
  auto r = perform(options_, easy, pool_->share.share, request, t);
  if (r) {
    char* effective = nullptr;
    // The string belongs to the handle, so it is copied before release resets it; after redirects
    // it is the last address used.
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
    t.response.url = effective ? effective : request.url;
  }
  pool_->release(easy);
  if (!r) return std::unexpected(r.error());
  return std::move(t.response);
}

// Any HTTP status counts as success, so callers check the returned code; the body goes only to the
// handlers.
std::expected<long, Error> Client::stream(const Request& request, const StreamHandlers& handlers) const {
  CURL* easy = pool_->acquire();
  if (!easy) return std::unexpected(Error{Error::Kind::Other, "cannot create HTTP handle"});
  Transfer t;
  t.handlers = &handlers;
  auto r = perform(options_, easy, pool_->share.share, request, t);
  pool_->release(easy);
  return r;
}

}  // namespace qb::http
