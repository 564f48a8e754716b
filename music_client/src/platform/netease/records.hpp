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

using decode::Result;
using decode::Type;
using decode::Value;

// Songs.

struct NSongArtist {
  std::uint64_t id = 0;
  std::string name;
};

struct NSongAlbum {
  std::uint64_t id = 0;
  std::string name;
  std::string pic_url;
};

struct NSong {
  std::uint64_t id = 0;
  std::string name;
  std::vector<NSongArtist> ar;  // also "artists"
  NSongAlbum al;                // also "album"
};

Result<NSongArtist> decode_value(const Value& v, Type<NSongArtist>);
Result<NSongAlbum> decode_value(const Value& v, Type<NSongAlbum>);
Result<NSong> decode_value(const Value& v, Type<NSong>);

Song to_song(NSong&& song);
std::vector<Song> to_songs(std::vector<NSong>&& songs);

// Song URL.

struct NUrlData {
  std::uint64_t id = 0;
  std::optional<std::string> level;
  std::optional<std::string> url;
};

struct NUrlResponse {
  std::vector<NUrlData> data;
};

Result<NUrlData> decode_value(const Value& v, Type<NUrlData>);
Result<NUrlResponse> decode_value(const Value& v, Type<NUrlResponse>);

UrlResult to_url_result(NUrlResponse&& reply);
// The granted quality of a level text; anything unknown is Standard.
Quality granted_quality(const std::optional<std::string>& level);

// Song search (the songs list also serves the artist detail).

struct NSearchSongData {
  std::vector<NSong> songs;
  std::uint64_t song_count = 0;  // also "total"
  std::optional<bool> more;
};

struct NSearchSongResponse {
  NSearchSongData result;
};

Result<NSearchSongData> decode_value(const Value& v, Type<NSearchSongData>);
Result<NSearchSongResponse> decode_value(const Value& v, Type<NSearchSongResponse>);

// `fetched`: results up to the end of the requested page (offset + limit, saturated).
SearchSongResult to_search_result(NSearchSongResponse&& reply, std::uint64_t fetched);

// Lyrics.

struct NLyricData {
  std::string lyric;
};

struct NLyricResponse {
  NLyricData lrc;
  std::optional<NLyricData> tlyric;
};

Result<NLyricData> decode_value(const Value& v, Type<NLyricData>);
Result<NLyricResponse> decode_value(const Value& v, Type<NLyricResponse>);

LyricResult to_lyric_result(NLyricResponse&& reply, std::string id);

// Recommended playlists.

struct NRecommendPlaylistResource {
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

struct NRecommendPlaylistBlock {
  NRecommendPlaylistDsl dsl_data;
};

struct NRecommendPlaylistData {
  std::vector<NRecommendPlaylistBlock> blocks;
};

struct NRecommendPlaylistResponse {
  NRecommendPlaylistData data;
};

Result<NRecommendPlaylistResource> decode_value(const Value& v, Type<NRecommendPlaylistResource>);
Result<NRecommendPlaylistBlockResource> decode_value(const Value& v, Type<NRecommendPlaylistBlockResource>);
Result<NRecommendPlaylistDsl> decode_value(const Value& v, Type<NRecommendPlaylistDsl>);
Result<NRecommendPlaylistBlock> decode_value(const Value& v, Type<NRecommendPlaylistBlock>);
Result<NRecommendPlaylistData> decode_value(const Value& v, Type<NRecommendPlaylistData>);
Result<NRecommendPlaylistResponse> decode_value(const Value& v, Type<NRecommendPlaylistResponse>);

RecommendPlaylistResult to_recommend_result(NRecommendPlaylistResponse&& reply);

// Toplists.

struct NToplistTrack {
  std::string first;
  std::optional<std::string> second;
};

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
  std::vector<NToplistData> data;
};

Result<NToplistTrack> decode_value(const Value& v, Type<NToplistTrack>);
Result<NToplist> decode_value(const Value& v, Type<NToplist>);
Result<NToplistData> decode_value(const Value& v, Type<NToplistData>);
Result<NToplistResponse> decode_value(const Value& v, Type<NToplistResponse>);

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

struct NArtistDetailResponse {
  NArtistInfoResponse head;    // "/api/artist/head/info/get"
  NSearchSongData songs;       // "/api/v2/artist/songs"
};

Result<NArtistProfile> decode_value(const Value& v, Type<NArtistProfile>);
Result<NArtistInfoData> decode_value(const Value& v, Type<NArtistInfoData>);
Result<NArtistInfoResponse> decode_value(const Value& v, Type<NArtistInfoResponse>);
Result<NArtistDetailResponse> decode_value(const Value& v, Type<NArtistDetailResponse>);

ArtistDetailResult to_artist_result(NArtistDetailResponse&& reply);

}  // namespace qb::music::netease
