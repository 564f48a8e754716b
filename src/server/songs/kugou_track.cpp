/*
 * Turns a Kugou track of any known shape into one song record. Text is first read under its
 * alternative keys and cleaned; gaps in artist and title are then filled from the singer list and
 * the file name, in that order, because later steps compare against what earlier ones found.
 * Hashes are settled last, with the track's main hash standing in for a quality level that has
 * none of its own. The list functions run this mapping per track and drop records without a name.
 */
#include "songs/kugou_track.hpp"

#include <array>
#include <utility>

#include "core/json_pick.hpp"
#include "core/json_reply.hpp"
#include "quillbeat/common/text.hpp"

namespace qb::server {
namespace {

using nlohmann::json;

// `nested` returns a reference, so its "absent" value must outlive the call; a temporary null
// would dangle.
const json kNull = nullptr;

// The first present of two alternative spellings of a nested member; null when neither is.
const json& nested(const json& track, std::string_view key, std::string_view other_key) {
  if (const json* found = first_member(track, {key, other_key})) return *found;
  return kNull;
}

std::uint64_t kugou_number(const json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_string()) return text::parse_u64(value.get_ref<const std::string&>()).value_or(0);
  return non_negative_integer(&value).value_or(0);
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

// The search goes on behind the inserted text, so a `to` that contains `from` isn't replaced
// again. `from` must not be empty.
std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  return s;
}

constexpr std::string_view kSeparator = " - ";

}  // namespace

std::uint64_t first_kugou_number(const json& value, const std::vector<std::string>& keys) {
  for (const auto& key : keys) {
    const json* found = member(value, key);
    if (!found) continue;
    // A zero falls through to the next key, so a "duration" of 0 doesn't hide a usable "interval".
    if (auto n = kugou_number(*found)) return n;
  }
  return 0;
}

std::string first_string_of(const KugouTrackContext& context, const std::vector<std::string>& keys,
                            const std::vector<std::string>& fallback_keys) {
  if (auto found = first_kugou_string(context.track, keys); !found.empty()) return found;
  if (auto found = first_kugou_string(context.trans_param, fallback_keys); !found.empty()) return found;
  return context.main_hash;
}

std::string clean_kugou_text(std::string_view text) {
  std::string out;
  for (auto word : text::split_words(text)) {
    if (!out.empty()) out.push_back(' ');
    out += word;
  }
  // The extensions are ASCII, so comparing the tail without ASCII case finds exactly the
  // suffixes a lower-cased copy would end with, and cuts the bytes that spelled them.
  for (std::string_view ext : {".mp3", ".flac", ".m4a", ".aac", ".ogg", ".wav"}) {
    // The size test comes first because the subtraction is unsigned and would wrap for a text
    // shorter than the extension.
    if (out.size() >= ext.size() && text::iequals(std::string_view(out).substr(out.size() - ext.size()), ext)) {
      out.resize(out.size() - ext.size());
      // Returning here keeps the cut to one extension: "a.mp3.flac" gives "a.mp3". The trim drops
      // a space left in front of it, as in "Song .mp3".
      return std::string(text::trim(out));
    }
  }
  return out;
}

// Makes spelling variants equal: "Foo  Bar.mp3" and "foobar" both give "foobar". Punctuation
// stays, so "A - T" gives "a-t".
std::string kugou_match_key(std::string_view text) {
  const std::string lower = text::to_lower(clean_kugou_text(text));
  std::string key;
  for (auto word : text::split_words(lower)) key += word;
  return key;
}

std::vector<std::string> kugou_singer_names(const json& singers) {
  std::vector<std::string> names;
  if (!singers.is_array()) return names;
  for (const auto& singer : singers) {
    auto name = clean_kugou_text(first_kugou_string(singer, {"name"}));
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

json map_kugou_track(json track) {
  // Refers into `track` (or to kNull), so `track` must stay unchanged until the last use of `tp`
  // and `context`.
  const json& tp = nested(track, "trans_param", "transParam");

  std::string hash = first_kugou_string(
      track, {"hash", "Hash", "file_hash", "FileHash", "audio_hash", "320hash", "128hash", "sqhash", "SQFileHash",
              "HQFileHash"});
  if (hash.empty()) hash = first_kugou_string(tp, {"ogg_320_hash", "ogg_128_hash"});

  const std::string file_name = clean_kugou_text(first_kugou_string(track, {"filename", "FileName"}));
  std::string title = clean_kugou_text(first_kugou_string(track, {"songname", "song_name", "name", "title"}));
  std::string artist =
      clean_kugou_text(first_kugou_string(track, {"singername", "singer_name", "author_name", "singer", "artist"}));

  // The singer list is asked before the file name, so its names win over the part in front of " -
  // ".
  if (artist.empty()) {
    if (const json* singers = member(track, "singerinfo")) artist = joined(kugou_singer_names(*singers), " / ");
  }

  // File names come as "Artist - Title": they fill in what the named members left open.
  if (auto at = file_name.find(kSeparator); at != std::string::npos) {
    // The split is at the first separator: "A - B - C.mp3" gives artist "A" and title "B - C".
    if (artist.empty()) artist = clean_kugou_text(std::string_view(file_name).substr(0, at));
    // A title that merely repeats the file name counts as missing: title "A - T" with file "A -
    // T.mp3" has the key "a-t" on both sides and becomes "T".
    if (title.empty() || kugou_match_key(title) == kugou_match_key(file_name))
      title = clean_kugou_text(std::string_view(file_name).substr(at + kSeparator.size()));
  } else if (title.empty()) {
    title = file_name;
  }

  // A title that repeats the artist in front ("Artist - Title") loses that part.
  if (auto at = title.find(kSeparator);
      at != std::string::npos && !artist.empty() &&
      kugou_match_key(std::string_view(title).substr(0, at)) == kugou_match_key(artist)) {
    // Compared by match key, so "foo bar - Song" by "Foo Bar" becomes "Song", while "Part 1 -
    // Song" by the same artist stays whole.
    title = clean_kugou_text(std::string_view(title).substr(at + kSeparator.size()));
  }

  // Drops dashes left hanging at the end: "Song -" becomes "Song". The view points into `title`,
  // which must not change before `name` is copied from it.
  std::string_view name_view = title;
  while (!name_view.empty() && name_view.back() == '-') name_view.remove_suffix(1);
  std::string name(text::trim(name_view));

  std::string album = first_kugou_string(track, {"album_name", "albumname", "album"});
  if (album.empty()) album = first_kugou_string(nested(track, "albuminfo", "albumInfo"), {"name"});

  std::string cover = first_kugou_string(track, {"pic", "img", "image", "cover", "sizable_cover"});
  if (cover.empty()) cover = first_kugou_string(tp, {"union_cover"});
  // Cover addresses may carry a size placeholder, so ".../{size}/a.jpg" becomes ".../300/a.jpg".
  cover = replace_all(std::move(cover), "{size}", "300");

  std::uint64_t duration = first_kugou_number(track, {"timelength", "time_length", "timelen", "duration", "interval"});
  // 240 becomes 240000, and 1000 is still read as seconds; 1001 and above are kept as
  // milliseconds, and 0 stays 0 for unknown.
  if (duration >= 1 && duration <= 1000) duration *= 1000;  // small values are seconds
  const std::uint64_t position = first_kugou_number(track, {"fsort", "sort", "position", "pos"});

  std::string album_audio_id = first_kugou_string(
      track, {"album_audio_id", "albumAudioId", "audio_id", "audioid", "Audioid", "mixsongid", "songid", "id"});
  std::string album_id = first_kugou_string(track, {"album_id", "albumid", "AlbumID", "albumId"});
  std::string file_id = first_kugou_string(track, {"fileid", "file_id", "FileID", "fileId"});
  const std::uint64_t fee = first_kugou_number(track, {"privilege", "media_privilege", "media_pay_type", "pay_type"});

  // Holds references only, so `hash` may be moved from only after the look-ups below.
  const KugouTrackContext context{track, tp, hash};
  // Each level lists its own keys first, then lesser ones, then the plain hash. With "hash" A and
  // "sqhash" B, "standard" and "exhigh" get A, while "lossless", "hires" and "jymaster" get B.
  json quality_hashes = {
      {"standard", first_string_of(context, {"128hash", "hash", "Hash", "file_hash"}, {"ogg_128_hash"})},
      {"exhigh", first_string_of(context, {"320hash", "HQFileHash", "hash", "Hash", "file_hash"}, {"ogg_320_hash"})},
      {"lossless", first_string_of(context, {"sqhash", "SQFileHash", "flac_hash", "hash", "Hash", "file_hash"}, {})},
      {"hires",
       first_string_of(context, {"hrhash", "high_hash", "sqhash", "SQFileHash", "hash", "Hash", "file_hash"}, {})},
      {"jymaster", first_string_of(context,
                                   {"masterhash", "jymaster_hash", "hrhash", "sqhash", "SQFileHash", "hash", "Hash",
                                    "file_hash"},
                                   {})},
  };

  // Without a hash the audio id serves, then the title, so the id is empty only when all three
  // are.
  std::string id = !hash.empty() ? hash : !album_audio_id.empty() ? album_audio_id : title;
  json artists = json::array();
  if (!artist.empty()) artists.push_back({{"name", artist}});
  // Taken before the record is built, because building it moves `hash` away.
  const bool playable = !hash.empty();

  return json{
      {"album", std::move(album)},
      {"albumAudioId", std::move(album_audio_id)},
      {"albumId", std::move(album_id)},
      {"artist", std::move(artist)},
      {"artists", std::move(artists)},
      {"cover", std::move(cover)},
      {"duration", duration},
      {"fee", fee},
      {"fileId", std::move(file_id)},
      {"fsort", position},
      {"hash", std::move(hash)},
      {"id", std::move(id)},
      {"name", std::move(name)},
      {"playable", playable},
      {"position", position},
      {"provider", "kugou"},
      {"qualityHashes", std::move(quality_hashes)},
      {"sort", position},
      {"source", "kugou"},
      {"type", "kugou"},
  };
}

std::optional<json> filter_kugou_track(json track) {
  json song = map_kugou_track(std::move(track));
  const json* name = member(song, "name");
  const json* hash = member(song, "hash");
  // An empty hash is not null and passes: such a track stays in the list with "playable" false. An
  // empty name drops it.
  if (!name || !name->is_string() || name->get_ref<const std::string&>().empty() || !hash || hash->is_null())
    return std::nullopt;
  return song;
}

// Compacts in place: `kept` never runs ahead of the loop, so a slot is overwritten only after its
// track was moved out. Of three tracks with the second nameless, the third lands in slot 1 and the
// list shrinks to 2.
std::vector<json> filter_mapped_kugou_tracks(std::vector<json> tracks) {
  std::size_t kept = 0;
  for (auto& track : tracks) {
    if (auto song = filter_kugou_track(std::move(track))) tracks[kept++] = std::move(*song);
  }
  tracks.resize(kept);
  return tracks;
}

}  // namespace qb::server
