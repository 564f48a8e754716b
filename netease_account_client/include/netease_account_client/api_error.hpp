#pragma once
// The account client's one error enumeration. The texts are what the server's routes put into
// their error replies, so they never carry a host, cookie or token.

#include <string_view>

namespace qb::account {

enum class ApiErr {
  HttpErr,         // the request could not be built, sent, or its body read
  DeserializeErr,  // a caller found the reply body is not the JSON it reads
  ParseUrlErr,     // the address to send to does not parse
  ReadCookieErr,   // kept for completeness: cookie-file read failures are not errors
  WriteCookieErr,  // the cookie file could not be written
  ReplyTooLarge,   // the reply body passed the HTTP client's limit and was not read further
};

std::string_view message(ApiErr e);

}  // namespace qb::account
