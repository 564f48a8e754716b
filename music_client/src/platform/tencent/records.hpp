#pragma once
// QQ Music reply records and their conversion into the common records.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decode/strict_json.hpp"
#include "music_client/error.hpp"
#include "music_client/results.hpp"
#include "music_client/song.hpp"
#include "music_client/token.hpp"

namespace qb::music::tencent {

using decode::Result;
using decode::Type;
using decode::Value;

struct TSongSinger {
  std::string mid;
  std::string name;
};

struct TSongAlbum {
  std::string mid;
  std::string name;
  std::string pmid;
};

struct TSong {
  std::string mid;
  std::string name;
  std::vector<TSongSinger> singer;
  TSongAlbum album;
};

Result<TSongSinger> decode_value(const Value& v, Type<TSongSinger>);
Result<TSongAlbum> decode_value(const Value& v, Type<TSongAlbum>);
Result<TSong> decode_value(const Value& v, Type<TSong>);

// `image_base` is the QQ Music image host's base address.
std::string album_cover_url(std::string_view image_base, std::string_view pmid);
Song to_song(TSong&& song, std::string_view image_base);
std::vector<Song> to_songs(std::vector<TSong>&& songs, std::string_view image_base);

// Song URL.

struct TMidUrlInfo {
  std::string filename;
  std::string songmid;
  std::optional<std::string> purl;
};

struct TUrlData {
  std::vector<TMidUrlInfo> midurlinfo;
};

struct TUrlResult {
  TUrlData data;
};

struct TUrlResponse {
  TUrlResult result;
};

Result<TMidUrlInfo> decode_value(const Value& v, Type<TMidUrlInfo>);
Result<TUrlData> decode_value(const Value& v, Type<TUrlData>);
Result<TUrlResult> decode_value(const Value& v, Type<TUrlResult>);
Result<TUrlResponse> decode_value(const Value& v, Type<TUrlResponse>);

// The granted quality of a file name, from its first four characters.
Quality granted_quality(std::string_view filename);
// A play path as an address on the media stream host; full addresses stay as they are.
std::string complete_qq_play_url(std::string_view purl, std::string_view stream_base);
UrlResult to_url_result(TUrlResponse&& reply, std::string_view stream_base);

// Song search. Singers, albums and playlists must be well-formed but are dropped.

struct TSinger {
  std::string singer_mid;
  std::string singer_name;
  std::string singer_pic;
};

struct TAlbum {
  std::string album_mid;
  std::string album_name;
  std::string album_pic;
  std::string singer_mid;
  std::string singer_name;
};

struct TSonglist {
  std::string dissid;
  std::string dissname;
  std::string imgurl;
};

struct TSearchSongList {
  std::vector<TSong> list;
};
struct TSearchSingerList {
  std::vector<TSinger> list;
};
struct TSearchAlbumList {
  std::vector<TAlbum> list;
};
struct TSearchSonglistList {
  std::vector<TSonglist> list;
};

struct TSearchBody {
  TSearchSongList song;
  TSearchSingerList singer;
  TSearchAlbumList album;
  TSearchSonglistList songlist;
};

struct TSearchMeta {
  std::int64_t nextpage = 0;
};

struct TSearchData {
  TSearchBody body;
  TSearchMeta meta;
};

struct TSearchResult {
  TSearchData data;
};

struct TSearchResponse {
  TSearchResult result;
};

Result<TSinger> decode_value(const Value& v, Type<TSinger>);
Result<TAlbum> decode_value(const Value& v, Type<TAlbum>);
Result<TSonglist> decode_value(const Value& v, Type<TSonglist>);
Result<TSearchSongList> decode_value(const Value& v, Type<TSearchSongList>);
Result<TSearchSingerList> decode_value(const Value& v, Type<TSearchSingerList>);
Result<TSearchAlbumList> decode_value(const Value& v, Type<TSearchAlbumList>);
Result<TSearchSonglistList> decode_value(const Value& v, Type<TSearchSonglistList>);
Result<TSearchBody> decode_value(const Value& v, Type<TSearchBody>);
Result<TSearchMeta> decode_value(const Value& v, Type<TSearchMeta>);
Result<TSearchData> decode_value(const Value& v, Type<TSearchData>);
Result<TSearchResult> decode_value(const Value& v, Type<TSearchResult>);
Result<TSearchResponse> decode_value(const Value& v, Type<TSearchResponse>);

SearchSongResult to_search_result(TSearchResponse&& reply, std::string_view image_base);

// Lyrics (Base64 texts).

struct TLyricData {
  std::string lyric;
  std::optional<std::string> trans;
};

struct TLyricResult {
  TLyricData data;
};

struct TLyricResponse {
  TLyricResult result;
};

Result<TLyricData> decode_value(const Value& v, Type<TLyricData>);
Result<TLyricResult> decode_value(const Value& v, Type<TLyricResult>);
Result<TLyricResponse> decode_value(const Value& v, Type<TLyricResponse>);

LyricResult to_lyric_result(TLyricResponse&& reply, std::string id);

// Recommended playlists: a shelf holds one niche, a niche one card.

struct TRecommendSonglistCard {
  std::string id;
  std::string title;
  std::string cover;
};

struct TRecommendSonglistNiche {
  decode::Single<TRecommendSonglistCard> v_card;
};

struct TRecommendSonglistShelf {
  decode::Single<TRecommendSonglistNiche> v_niche;
};

struct TRecommendSonglistData {
  std::vector<TRecommendSonglistShelf> v_shelf;
};

struct TRecommendSonglistResult {
  TRecommendSonglistData data;
};

struct TRecommendSonglistResponse {
  TRecommendSonglistResult result;
};

Result<TRecommendSonglistCard> decode_value(const Value& v, Type<TRecommendSonglistCard>);
Result<TRecommendSonglistNiche> decode_value(const Value& v, Type<TRecommendSonglistNiche>);
Result<TRecommendSonglistShelf> decode_value(const Value& v, Type<TRecommendSonglistShelf>);
Result<TRecommendSonglistData> decode_value(const Value& v, Type<TRecommendSonglistData>);
Result<TRecommendSonglistResult> decode_value(const Value& v, Type<TRecommendSonglistResult>);
Result<TRecommendSonglistResponse> decode_value(const Value& v, Type<TRecommendSonglistResponse>);

RecommendPlaylistResult to_recommend_result(TRecommendSonglistResponse&& reply);

// Toplists.

struct TToplistSong {
  std::string title;
  std::string singer_name;
};

struct TToplistItem {
  std::uint64_t top_id = 0;
  std::string title;
  std::string intro;
  std::string head_pic_url;
  std::vector<TToplistSong> song;
};

struct TToplistGroup {
  std::vector<TToplistItem> toplist;
};

struct TToplistData {
  std::vector<TToplistGroup> group;
};

struct TToplistResult {
  TToplistData data;
};

struct TToplistResponse {
  TToplistResult result;
};

Result<TToplistSong> decode_value(const Value& v, Type<TToplistSong>);
Result<TToplistItem> decode_value(const Value& v, Type<TToplistItem>);
Result<TToplistGroup> decode_value(const Value& v, Type<TToplistGroup>);
Result<TToplistData> decode_value(const Value& v, Type<TToplistData>);
Result<TToplistResult> decode_value(const Value& v, Type<TToplistResult>);
Result<TToplistResponse> decode_value(const Value& v, Type<TToplistResponse>);

Toplist to_toplist(TToplistItem&& item);
ToplistListResult to_toplist_result(TToplistResponse&& reply);

// Artist detail (two request entries).

struct TSingerBasicInfo {
  std::string singer_mid;
  std::string name;
  std::string singer_pmid;
};

struct TSingerExInfo {
  std::string desc;
};

struct TSingerPic {
  std::string pic;
};

struct TSingerInfoItem {
  TSingerBasicInfo basic_info;
  TSingerExInfo ex_info;
  std::optional<TSingerPic> pic;
};

struct TSingerInfoData {
  std::vector<TSingerInfoItem> singer_list;
};

struct TSingerInfo {
  TSingerInfoData data;
};

struct TSingerSongItem {
  TSong song_info;
};

struct TSingerSongsData {
  std::uint64_t total_num = 0;
  std::vector<TSingerSongItem> song_list;
};

struct TSingerSongs {
  TSingerSongsData data;
};

struct TSingerDetailResponse {
  TSingerInfo singer_info;
  TSingerSongs singer_songs;
};

Result<TSingerBasicInfo> decode_value(const Value& v, Type<TSingerBasicInfo>);
Result<TSingerExInfo> decode_value(const Value& v, Type<TSingerExInfo>);
Result<TSingerPic> decode_value(const Value& v, Type<TSingerPic>);
Result<TSingerInfoItem> decode_value(const Value& v, Type<TSingerInfoItem>);
Result<TSingerInfoData> decode_value(const Value& v, Type<TSingerInfoData>);
Result<TSingerInfo> decode_value(const Value& v, Type<TSingerInfo>);
Result<TSingerSongItem> decode_value(const Value& v, Type<TSingerSongItem>);
Result<TSingerSongsData> decode_value(const Value& v, Type<TSingerSongsData>);
Result<TSingerSongs> decode_value(const Value& v, Type<TSingerSongs>);
Result<TSingerDetailResponse> decode_value(const Value& v, Type<TSingerDetailResponse>);

// `fetched`: songs up to the end of the requested page (offset + limit, saturated).
ArtistDetailResult to_artist_result(TSingerDetailResponse&& reply, std::uint64_t fetched, std::string_view image_base);

// The reply of the QQ Music login request.
struct TLoginInfoData {
  std::uint64_t musicid = 0;
  std::string musickey;
  std::string refresh_token;
  std::string refresh_key;
  std::int64_t expired_at = 0;
  std::int64_t musickey_create_time = 0;
  std::int64_t key_expires_in = 0;
  std::uint64_t login_type = 0;
};

struct TLoginInfoResult {
  TLoginInfoData data;
};

struct TLoginInfoResponse {
  TLoginInfoResult result;
};

Result<TLoginInfoData> decode_value(const Value& v, Type<TLoginInfoData>);
Result<TLoginInfoResult> decode_value(const Value& v, Type<TLoginInfoResult>);
Result<TLoginInfoResponse> decode_value(const Value& v, Type<TLoginInfoResponse>);

// `now` is the current Unix time in seconds, used when the expiry counts from now.
std::expected<TencentLoginToken, MusicClientError> into_token(TLoginInfoResponse&& reply);
std::expected<TencentLoginToken, MusicClientError> into_token(TLoginInfoResponse&& reply, std::int64_t now);

}  // namespace qb::music::tencent
