#pragma once
// Lyric normalisation shared by both services: timed LRC lines only, time tags written as
// [mm:ss.fff].

#include <optional>
#include <string>
#include <string_view>

namespace qb::music {

// Keeps only lines with at least one time tag, joined by "\n" without a final newline.
std::string normalize_lyric(std::string_view text);
// One line with its leading time tags rewritten; nothing when it has none.
std::optional<std::string> normalize_lrc_line(std::string_view line);

// QQ Music sends lyric texts Base64-encoded; a text that is not strict Base64 of UTF-8 is
// used as received.
std::string decode_lyric_text(std::string_view text);

}  // namespace qb::music
