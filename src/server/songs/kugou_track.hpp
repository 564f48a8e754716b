#pragma once
// Kugou tracks as the page's common song record. Kugou's services name one fact under many
// keys ("hash", "Hash", "FileHash" ...), sometimes nest it ("trans_param", "albuminfo",
// "singerinfo") and sometimes give only a file name "Artist - Title.mp3"; everything here
// reads any of those shapes. Pure functions: no request, no shared state, no failure.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace qb::server {

// The first of `keys` whose member reads as a non-zero number: a non-negative JSON integer,
// true (1), or a text of an optional "+" and ASCII digits within 64 bits (nothing trimmed).
// Anything else reads as 0 and is passed over. 0 when no key gives a number or `value` is
// no object.
std::uint64_t first_kugou_number(const nlohmann::json& value, const std::vector<std::string>& keys);

// What the quality-hash look-up reads: the track, its nested "trans_param" value (null when
// absent) and the track's main hash.
struct KugouTrackContext {
  const nlohmann::json& track;
  const nlohmann::json& trans_param;
  const std::string& main_hash;
};

// first_kugou_string over the track with `keys`, else over "trans_param" with `fallback_keys`,
// else a copy of the main hash (which may be empty).
std::string first_string_of(const KugouTrackContext& context, const std::vector<std::string>& keys,
                            const std::vector<std::string>& fallback_keys);

// White-space runs collapsed to one space, ends trimmed, and one audio-file extension
// (".mp3", ".flac", ".m4a", ".aac", ".ogg", ".wav", any letter case) cut off the end.
std::string clean_kugou_text(std::string_view text);

// The form in which two names are compared: clean_kugou_text, lower-cased, white space removed.
std::string kugou_match_key(std::string_view text);

// clean_kugou_text of each element's "name" (as first_kugou_string reads it), in order;
// empty names are left out, repeats kept. Anything but an array gives nothing.
std::vector<std::string> kugou_singer_names(const nlohmann::json& singers);

// The Kugou song record: exactly "album", "albumAudioId", "albumId", "artist", "artists",
// "cover", "duration" (ms), "fee", "fileId", "fsort", "hash", "id", "name", "playable",
// "position", "provider", "qualityHashes", "sort", "source", "type". Any JSON value is
// accepted; a non-object gives the record with empty texts, zero numbers and "playable" false.
nlohmann::json map_kugou_track(nlohmann::json track);

// The mapped record when it has a name, nothing otherwise: the per-track step of the Kugou
// track lists.
std::optional<nlohmann::json> filter_kugou_track(nlohmann::json track);

// filter_kugou_track over a whole list, in order, reusing the list's storage.
std::vector<nlohmann::json> filter_mapped_kugou_tracks(std::vector<nlohmann::json> tracks);

}  // namespace qb::server
