/*
 * Models NetEase's JSON replies as structs and maps them to the common results the rest of the
 * client uses. The structs repeat the nesting of the reply, and a fields_of overload, picked by
 * its Type tag, ties the members of a struct to their JSON keys. Data goes from JSON into these
 * structs and then, by rvalue, through a to_* function into a Song, UrlResult, Toplist or similar.
 * The fields_of return types are deduced, so their bodies must stay visible ahead of any code that
 * uses them.
 */
#pragma once
// NetEase Cloud Music reply records and their conversion into the common records.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "decode/strict_json.hpp"
#include "music_client/results.hpp"
#include "music_client/song.hpp"

namespace qb::music::netease {

using decode::field;
using decode::record;
using decode::Result;
using decode::Type;
using decode::Value;

// Songs.

struct NSongArtist {
  std::uint64_t id = 0;
  std::string name;
};

// Has the same id and name pair as the artist, plus the picture address, which is a plain string
// and so cannot show that it was absent.
struct NSongAlbum {
  std::uint64_t id = 0;
  std::string name;
  std::string pic_url;
};

// One song shape serves both the search reply and the artist detail, so a changed member affects
// both conversions.
struct NSong {
  std::uint64_t id = 0;
  std::string name;
  std::vector<NSongArtist> ar;  // also "artists"
  NSongAlbum al;                // also "album"
};

constexpr auto fields_of(Type<NSongArtist>) {
  return record<NSongArtist>("NSongArtist", field("id", &NSongArtist::id), field("name", &NSongArtist::name));
}

constexpr auto fields_of(Type<NSongAlbum>) {
  return record<NSongAlbum>("NSongAlbum", field("id", &NSongAlbum::id), field("name", &NSongAlbum::name),
                            field("picUrl", &NSongAlbum::pic_url));
}

// The also() spellings let a song with "ar" and "al" and one with "artists" and "album" fill the
// same members, so conversion code need not know which form came.
constexpr auto fields_of(Type<NSong>) {
  return record<NSong>("NSong", field("id", &NSong::id), field("name", &NSong::name),
                       field("ar", &NSong::ar).also("artists"), field("al", &NSong::al).also("album"));
}

// Takes the decoded song by rvalue reference: the caller gives it up with std::move and must not
// rely on its contents afterwards.
Song to_song(NSong&& song);
std::vector<Song> to_songs(std::vector<NSong>&& songs);

// Song URL.

struct NUrlData {
  std::uint64_t id = 0;
  // Has the very type granted_quality takes, so an absent level can be passed on without a test
  // and comes out as Standard.
  std::optional<std::string> level;
  std::optional<std::string> url;
};

struct NUrlResponse {
  // A list even though UrlResult describes one song, so the conversion has to cope with an empty
  // list as well.
  std::vector<NUrlData> data;
};

constexpr auto fields_of(Type<NUrlData>) {
  return record<NUrlData>("NUrlData", field("id", &NUrlData::id), field("level", &NUrlData::level),
                          field("url", &NUrlData::url));
}

constexpr auto fields_of(Type<NUrlResponse>) {
  return record<NUrlResponse>("NUrlResponse", field("data", &NUrlResponse::data));
}

UrlResult to_url_result(NUrlResponse&& reply);
// The granted quality of a level text; anything unknown is Standard.
Quality granted_quality(const std::optional<std::string>& level);

// Song search (the songs list also serves the artist detail).

// A search without hits may come without "songs" and without a count.
struct NSearchSongData {
  std::vector<NSong> songs;      // missing or null: none
  std::uint64_t song_count = 0;  // also "total"; missing or null: 0
  // Three states: true, false and not told. Code that treats an empty value as false loses the
  // difference between the last two.
  std::optional<bool> more;
};

struct NSearchSongResponse {
  NSearchSongData result;
};

// defaulted() lets the list and the count keep their starting values, empty and 0, when a search
// has no hits. "more" has no such mark because its type can already be empty.
constexpr auto fields_of(Type<NSearchSongData>) {
  return record<NSearchSongData>("NSearchSongData", field("songs", &NSearchSongData::songs).defaulted(),
                                 field("songCount", &NSearchSongData::song_count).also("total").defaulted(),
                                 field("more", &NSearchSongData::more));
}

constexpr auto fields_of(Type<NSearchSongResponse>) {
  return record<NSearchSongResponse>("NSearchSongResponse", field("result", &NSearchSongResponse::result));
}

// `fetched`: results up to the end of the requested page (offset + limit, saturated).
SearchSongResult to_search_result(NSearchSongResponse&& reply, std::uint64_t fetched);

// Lyrics.

struct NLyricData {
  std::string lyric;
};

// A song without lyrics (pure music, never collected) comes without "lrc".
struct NLyricResponse {
  NLyricData lrc;  // missing or null: the empty lyric
  // Empty when the reply has no translation, while lrc falls back to an empty lyric and so is
  // always there to read.
  std::optional<NLyricData> tlyric;
};

constexpr auto fields_of(Type<NLyricData>) {
  return record<NLyricData>("NLyricData", field("lyric", &NLyricData::lyric));
}

constexpr auto fields_of(Type<NLyricResponse>) {
  return record<NLyricResponse>("NLyricResponse", field("lrc", &NLyricResponse::lrc).defaulted(),
                                field("tlyric", &NLyricResponse::tlyric));
}

// The lyric reply carries no song id, so the caller passes in the one it asked for.
LyricResult to_lyric_result(NLyricResponse&& reply, std::string id);

// Recommended playlists. A block of another template (its data of another shape) is skipped.

struct NRecommendPlaylistResource {
  // Text, where song and toplist ids are 64-bit integers, so no number conversion is needed on the
  // way to the common record.
  std::string resource_id;
  std::string title;
  std::string cover_img;
};

struct NRecommendPlaylistBlockResource {
  std::vector<NRecommendPlaylistResource> resources;
};

struct NRecommendPlaylistDsl {
  NRecommendPlaylistBlockResource block_resource;
};

// The wrapper structs down to the resources hold one member each and exist to follow the JSON
// nesting. A playlist's title is reached as dsl_data.block_resource.resources[i].title.
struct NRecommendPlaylistBlock {
  NRecommendPlaylistDsl dsl_data;
};

struct NRecommendPlaylistData {
  std::vector<NRecommendPlaylistBlock> blocks;
};

struct NRecommendPlaylistResponse {
  NRecommendPlaylistData data;
};

constexpr auto fields_of(Type<NRecommendPlaylistResource>) {
  return record<NRecommendPlaylistResource>(
      "NRecommendPlaylistResource", field("resourceId", &NRecommendPlaylistResource::resource_id),
      field("title", &NRecommendPlaylistResource::title), field("coverImg", &NRecommendPlaylistResource::cover_img));
}

// This list has no skipping mark, unlike "blocks": a malformed resource is not dropped by itself
// here.
constexpr auto fields_of(Type<NRecommendPlaylistBlockResource>) {
  return record<NRecommendPlaylistBlockResource>("NRecommendPlaylistBlockResource",
                                                 field("resources", &NRecommendPlaylistBlockResource::resources));
}

constexpr auto fields_of(Type<NRecommendPlaylistDsl>) {
  return record<NRecommendPlaylistDsl>("NRecommendPlaylistDsl",
                                       field("blockResource", &NRecommendPlaylistDsl::block_resource));
}

constexpr auto fields_of(Type<NRecommendPlaylistBlock>) {
  return record<NRecommendPlaylistBlock>("NRecommendPlaylistBlock",
                                         field("dslData", &NRecommendPlaylistBlock::dsl_data));
}

// The skipping mark sits on the list and not on the keys inside a block. With three blocks of
// which one has no "dslData", the other two are kept instead of the whole reply being refused.
constexpr auto fields_of(Type<NRecommendPlaylistData>) {
  return record<NRecommendPlaylistData>("NRecommendPlaylistData",
                                        field("blocks", &NRecommendPlaylistData::blocks).skipping_odd_entries());
}

constexpr auto fields_of(Type<NRecommendPlaylistResponse>) {
  return record<NRecommendPlaylistResponse>("NRecommendPlaylistResponse",
                                            field("data", &NRecommendPlaylistResponse::data));
}

RecommendPlaylistResult to_recommend_result(NRecommendPlaylistResponse&& reply);

// Toplists. An entry of another kind (a web page entry without the toplist members) is skipped.

struct NToplistTrack {
  std::string first;
  std::optional<std::string> second;
};

// Only id and name are plain members. Cover and tracks are optionals, so a toplist without them is
// still a toplist and is not taken for an entry of another kind.
struct NToplist {
  std::uint64_t id = 0;
  std::string name;
  std::optional<std::string> cover_url;
  std::optional<std::vector<NToplistTrack>> tracks;
};

struct NToplistData {
  std::vector<NToplist> list;
};

struct NToplistResponse {
  // A list of groups, each with its own toplists, so a conversion that reads only the first group
  // would lose the others.
  std::vector<NToplistData> data;
};

constexpr auto fields_of(Type<NToplistTrack>) {
  return record<NToplistTrack>("NToplistTrack", field("first", &NToplistTrack::first),
                               field("second", &NToplistTrack::second));
}

constexpr auto fields_of(Type<NToplist>) {
  return record<NToplist>("NToplist", field("id", &NToplist::id), field("name", &NToplist::name),
                          field("coverUrl", &NToplist::cover_url), field("tracks", &NToplist::tracks));
}

// Skipping is applied to the toplists inside a group, while "data" in the reply below is read
// without it: an odd toplist is dropped, an odd group is not.
constexpr auto fields_of(Type<NToplistData>) {
  return record<NToplistData>("NToplistData", field("list", &NToplistData::list).skipping_odd_entries());
}

constexpr auto fields_of(Type<NToplistResponse>) {
  return record<NToplistResponse>("NToplistResponse", field("data", &NToplistResponse::data));
}

Toplist to_toplist(NToplist&& toplist);
ToplistListResult to_toplist_result(NToplistResponse&& reply);

// Artist detail (one batch request with two sub-replies).

struct NArtistProfile {
  std::uint64_t id = 0;
  std::string name;
  std::string cover;
  std::string brief_desc;
};

struct NArtistInfoData {
  NArtistProfile artist;
};

struct NArtistInfoResponse {
  NArtistInfoData data;
};

// The two halves answer separate requests and share no member. The profile lies at
// head.data.artist, and songs reuses the search struct along with its defaults for a missing list
// or count.
struct NArtistDetailResponse {
  NArtistInfoResponse head;  // "/api/artist/head/info/get"
  NSearchSongData songs;     // "/api/v2/artist/songs"
};

constexpr auto fields_of(Type<NArtistProfile>) {
  return record<NArtistProfile>("NArtistProfile", field("id", &NArtistProfile::id),
                                field("name", &NArtistProfile::name), field("cover", &NArtistProfile::cover),
                                field("briefDesc", &NArtistProfile::brief_desc));
}

constexpr auto fields_of(Type<NArtistInfoData>) {
  return record<NArtistInfoData>("NArtistInfoData", field("artist", &NArtistInfoData::artist));
}

constexpr auto fields_of(Type<NArtistInfoResponse>) {
  return record<NArtistInfoResponse>("NArtistInfoResponse", field("data", &NArtistInfoResponse::data));
}

// Neither path is marked defaulted(), in contrast to the song list and the count inside the second
// half.
constexpr auto fields_of(Type<NArtistDetailResponse>) {
  return record<NArtistDetailResponse>("NArtistDetailResponse",
                                       field("/api/artist/head/info/get", &NArtistDetailResponse::head),
                                       field("/api/v2/artist/songs", &NArtistDetailResponse::songs));
}

// Unlike to_search_result this gets no `fetched` count, so whether more songs follow has to be
// told from the reply itself.
ArtistDetailResult to_artist_result(NArtistDetailResponse&& reply);

}  // namespace qb::music::netease
