#pragma once
// How much of an outside service's reply the server reads before it gives up. Replies that are
// parsed are kilobytes, far below what the media routes stream; a larger one is cut off unread
// and its route answers 502 with the client's "response body too large".

#include <cstddef>

namespace qb::server {

// Catalog, account, Kugou and QQ Music replies (a long playlist's tracks fit well inside).
inline constexpr std::size_t kServiceReplyLimit = 4u << 20;
// IP location and weather forecast replies.
inline constexpr std::size_t kSmallReplyLimit = 1u << 20;

}  // namespace qb::server
