/*
 * Splits an http or https address into normalised parts, so hosts can be compared as plain
 * strings, and tells which origins count as secure.
 */
#include "url.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "quillbeat/common/text.hpp"

namespace qb::account {

std::optional<UrlParts> parse_http_url(std::string_view url) {
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed) return std::nullopt;
  const boost::urls::url_view& u = *parsed;
  UrlParts out;
  out.scheme = text::to_lower_ascii(u.scheme());
  if (out.scheme != "http" && out.scheme != "https") return std::nullopt;
  if (!u.has_authority()) return std::nullopt;
  switch (u.host_type()) {
    case boost::urls::host_type::name:
      // Decoding comes before lower-casing because an escape can hide a capital: "%41.example"
      // becomes "a.example".
      out.host = text::to_lower_ascii(u.encoded_host().decode());
      break;
    case boost::urls::host_type::ipv4:
      out.host = u.host_ipv4_address().to_string();
      out.ip_host = true;
      break;
    case boost::urls::host_type::ipv6:
      // Printing the parsed address gives one spelling, so "[0:0:0:0:0:0:0:1]" becomes the "::1"
      // that is_secure_origin looks for.
      out.host = text::to_lower_ascii(u.host_ipv6_address().to_string());
      out.ip_host = true;
      break;
    default:
      return std::nullopt;
  }
  if (out.host.empty()) return std::nullopt;
  out.authority = std::string(u.encoded_authority());
  // The path stays percent-encoded and leaves out query and fragment.
  const auto path = u.encoded_path();
  out.path = path.empty() ? std::string(1, '/') : std::string(path);
  return out;
}

bool is_secure_origin(const UrlParts& url) {
  return url.scheme == "https" || url.host == "127.0.0.1" || url.host == "::1" || url.host == "localhost" ||
         url.host.ends_with(".localhost");
}

}  // namespace qb::account
