/*
 * Turns JSON values into the NetEase reply structs, from a single artist up to whole search,
 * lyric, playlist, toplist and artist replies. Each decoder opens a Record with a type name and an
 * ordered key list, reads members by position in that list, and passes the filled struct to
 * finish. The read calls give back nothing that is looked at, so finish is where a decoder's
 * failure comes out. A struct's key order and its read numbers have to change together.
 */
#include "platform/netease/records.hpp"

namespace qb::music::netease {

using decode::Record;

// The number given to read counts entries of the key list from 0, so 0 is "id" and 1 is "name".
// Reordering the list alone would aim the name text at the integer id.
Result<NSongArtist> decode_value(const Value& v, Type<NSongArtist>) {
  Record r(v, "NSongArtist", {{"id"}, {"name"}});
  NSongArtist out;
  r.read(0, out.id);
  r.read(1, out.name);
  return r.finish(std::move(out));
}

Result<NSongAlbum> decode_value(const Value& v, Type<NSongAlbum>) {
  Record r(v, "NSongAlbum", {{"id"}, {"name"}, {"picUrl"}});
  NSongAlbum out;
  r.read(0, out.id);
  r.read(1, out.name);
  // Only the number ties "picUrl" to pic_url. Name and picture are both strings, so swapping 1 and
  // 2 would still compile and would exchange the two texts.
  r.read(2, out.pic_url);
  return r.finish(std::move(out));
}

Result<NSong> decode_value(const Value& v, Type<NSong>) {
  // A key with two spellings is still one entry with one number. Splitting "ar" and "artists" into
  // two entries would move "al" from 3 to 4.
  Record r(v, "NSong", {{"id"}, {"name"}, {"ar", "artists"}, {"al", "album"}});
  NSong out;
  r.read(0, out.id);
  r.read(1, out.name);
  r.read(2, out.ar);
  r.read(3, out.al);
  return r.finish(std::move(out));
}

// The id is a plain integer while level and url are optionals, so a caller can tell an absent
// address from an empty one.
Result<NUrlData> decode_value(const Value& v, Type<NUrlData>) {
  Record r(v, "NUrlData", {{"id"}, {"level"}, {"url"}});
  NUrlData out;
  r.read(0, out.id);
  r.read(1, out.level);
  r.read(2, out.url);
  return r.finish(std::move(out));
}

Result<NUrlResponse> decode_value(const Value& v, Type<NUrlResponse>) {
  Record r(v, "NUrlResponse", {{"data"}});
  NUrlResponse out;
  r.read(0, out.data);
  return r.finish(std::move(out));
}

Result<NSearchSongData> decode_value(const Value& v, Type<NSearchSongData>) {
  // "songCount" and "total" share number 1, which keeps "more" at 2. The artist detail reply reads
  // its songs into this same struct.
  Record r(v, "NSearchSongData", {{"songs"}, {"songCount", "total"}, {"more"}});
  NSearchSongData out;
  r.read(0, out.songs);
  r.read(1, out.song_count);
  r.read(2, out.more);
  return r.finish(std::move(out));
}

Result<NSearchSongResponse> decode_value(const Value& v, Type<NSearchSongResponse>) {
  Record r(v, "NSearchSongResponse", {{"result"}});
  NSearchSongResponse out;
  r.read(0, out.result);
  return r.finish(std::move(out));
}

Result<NLyricData> decode_value(const Value& v, Type<NLyricData>) {
  Record r(v, "NLyricData", {{"lyric"}});
  NLyricData out;
  r.read(0, out.lyric);
  return r.finish(std::move(out));
}

// The translation is an optional and the original lyric is not, so after decoding only the
// translation can be seen to be absent.
Result<NLyricResponse> decode_value(const Value& v, Type<NLyricResponse>) {
  Record r(v, "NLyricResponse", {{"lrc"}, {"tlyric"}});
  NLyricResponse out;
  r.read(0, out.lrc);
  r.read(1, out.tlyric);
  return r.finish(std::move(out));
}

// The playlist id is kept as text here, unlike the integer ids of songs, artists and toplists.
Result<NRecommendPlaylistResource> decode_value(const Value& v, Type<NRecommendPlaylistResource>) {
  Record r(v, "NRecommendPlaylistResource", {{"resourceId"}, {"title"}, {"coverImg"}});
  NRecommendPlaylistResource out;
  r.read(0, out.resource_id);
  r.read(1, out.title);
  r.read(2, out.cover_img);
  return r.finish(std::move(out));
}

Result<NRecommendPlaylistBlockResource> decode_value(const Value& v, Type<NRecommendPlaylistBlockResource>) {
  Record r(v, "NRecommendPlaylistBlockResource", {{"resources"}});
  NRecommendPlaylistBlockResource out;
  r.read(0, out.resources);
  return r.finish(std::move(out));
}

Result<NRecommendPlaylistDsl> decode_value(const Value& v, Type<NRecommendPlaylistDsl>) {
  Record r(v, "NRecommendPlaylistDsl", {{"blockResource"}});
  NRecommendPlaylistDsl out;
  r.read(0, out.block_resource);
  return r.finish(std::move(out));
}

// One step of the path to a playlist: data, blocks, dslData, blockResource, resources. Each step
// has its own struct and decoder, so a change in the nesting touches one of them.
Result<NRecommendPlaylistBlock> decode_value(const Value& v, Type<NRecommendPlaylistBlock>) {
  Record r(v, "NRecommendPlaylistBlock", {{"dslData"}});
  NRecommendPlaylistBlock out;
  r.read(0, out.dsl_data);
  return r.finish(std::move(out));
}

Result<NRecommendPlaylistData> decode_value(const Value& v, Type<NRecommendPlaylistData>) {
  Record r(v, "NRecommendPlaylistData", {{"blocks"}});
  NRecommendPlaylistData out;
  r.read(0, out.blocks);
  return r.finish(std::move(out));
}

Result<NRecommendPlaylistResponse> decode_value(const Value& v, Type<NRecommendPlaylistResponse>) {
  Record r(v, "NRecommendPlaylistResponse", {{"data"}});
  NRecommendPlaylistResponse out;
  r.read(0, out.data);
  return r.finish(std::move(out));
}

Result<NToplistTrack> decode_value(const Value& v, Type<NToplistTrack>) {
  Record r(v, "NToplistTrack", {{"first"}, {"second"}});
  NToplistTrack out;
  r.read(0, out.first);
  r.read(1, out.second);
  return r.finish(std::move(out));
}

Result<NToplist> decode_value(const Value& v, Type<NToplist>) {
  Record r(v, "NToplist", {{"id"}, {"name"}, {"coverUrl"}, {"tracks"}});
  NToplist out;
  r.read(0, out.id);
  r.read(1, out.name);
  r.read(2, out.cover_url);
  r.read(3, out.tracks);
  return r.finish(std::move(out));
}

Result<NToplistData> decode_value(const Value& v, Type<NToplistData>) {
  Record r(v, "NToplistData", {{"list"}});
  NToplistData out;
  r.read(0, out.list);
  return r.finish(std::move(out));
}

// Here "data" is a list, not the single object of the playlist and artist replies, and each
// element carries a "list" of its own.
Result<NToplistResponse> decode_value(const Value& v, Type<NToplistResponse>) {
  Record r(v, "NToplistResponse", {{"data"}});
  NToplistResponse out;
  r.read(0, out.data);
  return r.finish(std::move(out));
}

Result<NArtistProfile> decode_value(const Value& v, Type<NArtistProfile>) {
  Record r(v, "NArtistProfile", {{"id"}, {"name"}, {"cover"}, {"briefDesc"}});
  NArtistProfile out;
  r.read(0, out.id);
  r.read(1, out.name);
  r.read(2, out.cover);
  r.read(3, out.brief_desc);
  return r.finish(std::move(out));
}

Result<NArtistInfoData> decode_value(const Value& v, Type<NArtistInfoData>) {
  Record r(v, "NArtistInfoData", {{"artist"}});
  NArtistInfoData out;
  r.read(0, out.artist);
  return r.finish(std::move(out));
}

Result<NArtistInfoResponse> decode_value(const Value& v, Type<NArtistInfoResponse>) {
  Record r(v, "NArtistInfoResponse", {{"data"}});
  NArtistInfoResponse out;
  r.read(0, out.data);
  return r.finish(std::move(out));
}

// The keys are the paths of the two batched requests, slashes included, so they have to match the
// reply's member names exactly. The first holds the profile under data.artist, the second a song
// list in the search shape.
Result<NArtistDetailResponse> decode_value(const Value& v, Type<NArtistDetailResponse>) {
  Record r(v, "NArtistDetailResponse", {{"/api/artist/head/info/get"}, {"/api/v2/artist/songs"}});
  NArtistDetailResponse out;
  r.read(0, out.head);
  r.read(1, out.songs);
  return r.finish(std::move(out));
}

}  // namespace qb::music::netease
