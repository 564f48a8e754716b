/*
 * Declares the shape of the QQ Music replies and the functions that turn them into the common
 * result types. Each record comes with a fields_of function that ties JSON keys to member
 * pointers, and records.cpp holds a decode_value overload for it. Data goes from a JSON value to a
 * response record, and from there through a to_ function, or into_token for a login, to the
 * caller's type. The conversions take the reply as an rvalue, so a reply is meant to be used once.
 * A new key needs a member, a fields_of entry and a read in records.cpp.
 */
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

using decode::field;
using decode::record;
using decode::Result;
using decode::Type;
using decode::Value;

// One performer of a song. A song holds a list of these, so a duet has two entries.
struct TSongSinger {
  std::string mid;
  std::string name;
};

// The album as it appears inside a song. It is a smaller record than TAlbum from the search reply
// and uses other keys, so the two cannot replace each other.
struct TSongAlbum {
  std::string mid;
  std::string name;
  std::string pmid;
};

// The song record shared by the search reply and the artist page. Both reach the common Song type
// by way of to_song or to_songs.
struct TSong {
  std::string mid;
  std::string name;
  std::vector<TSongSinger> singer;
  TSongAlbum album;
};

// Describes the record by pairing each key with a member pointer, so the member's type fixes the
// type of the value. The Type argument is only a tag; as it names a type of this namespace,
// argument-dependent lookup can find the function from code in other namespaces.
constexpr auto fields_of(Type<TSongSinger>) {
  return record<TSongSinger>("TSongSinger", field("mid", &TSongSinger::mid), field("name", &TSongSinger::name));
}

constexpr auto fields_of(Type<TSongAlbum>) {
  return record<TSongAlbum>("TSongAlbum", field("mid", &TSongAlbum::mid), field("name", &TSongAlbum::name),
                            field("pmid", &TSongAlbum::pmid));
}

constexpr auto fields_of(Type<TSong>) {
  return record<TSong>("TSong", field("mid", &TSong::mid), field("name", &TSong::name), field("singer", &TSong::singer),
                       field("album", &TSong::album));
}

// `image_base` is the QQ Music image host's base address.
std::string album_cover_url(std::string_view image_base, std::string_view pmid);
// The rvalue reference allows the strings to be moved out, so the caller passes a temporary or
// std::move and must not rely on the song's contents afterwards. The image base is only a view and
// must stay alive during the call.
Song to_song(TSong&& song, std::string_view image_base);
// The list form takes one image base for all the songs, and the same ownership rule applies to the
// whole vector.
std::vector<Song> to_songs(std::vector<TSong>&& songs, std::string_view image_base);

// Song URL.

struct TMidUrlInfo {
  std::string filename;
  std::string songmid;
  // Optional because an entry can come without a play path. When present it may be a path or a
  // full address, and complete_qq_play_url accepts both.
  std::optional<std::string> purl;
};

struct TUrlData {
  // A list of entries, each naming its own file and song, so an entry can be matched by songmid
  // and not only by its place.
  std::vector<TMidUrlInfo> midurlinfo;
};

struct TUrlResult {
  TUrlData data;
};

// The entries lie at result.data.midurlinfo. The two layers between add no data of their own.
struct TUrlResponse {
  TUrlResult result;
};

constexpr auto fields_of(Type<TMidUrlInfo>) {
  return record<TMidUrlInfo>("TMidUrlInfo", field("filename", &TMidUrlInfo::filename),
                             field("songmid", &TMidUrlInfo::songmid), field("purl", &TMidUrlInfo::purl));
}

constexpr auto fields_of(Type<TUrlData>) {
  return record<TUrlData>("TUrlData", field("midurlinfo", &TUrlData::midurlinfo));
}

constexpr auto fields_of(Type<TUrlResult>) {
  return record<TUrlResult>("TUrlResult", field("data", &TUrlResult::data));
}

constexpr auto fields_of(Type<TUrlResponse>) {
  return record<TUrlResponse>("TUrlResponse", field("result", &TUrlResponse::result));
}

// The granted quality of a file name, from its first four characters.
Quality granted_quality(std::string_view filename);
// A play path as an address on the media stream host; full addresses stay as they are.
std::string complete_qq_play_url(std::string_view purl, std::string_view stream_base);
// The stream base is passed in because the reply may hold just a path, with no host to play it
// from.
UrlResult to_url_result(TUrlResponse&& reply, std::string_view stream_base);

// Song search. Singers, albums and playlists may be missing; when sent they must be well-formed,
// and they are dropped.

struct TSinger {
  std::string singer_mid;
  std::string singer_name;
  std::string singer_pic;
};

// The singer of the album is given as two plain strings and not as a nested TSinger, because the
// reply puts those keys beside the album's own.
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

// The wrapper is needed because the reply puts the entries under a "list" key instead of sending a
// bare array.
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

// Groups the four kinds of search hit. SearchSongResult is built from the songs, and the other
// three are declared so that their shape can be checked.
struct TSearchBody {
  TSearchSongList song;
  TSearchSingerList singer;
  TSearchAlbumList album;
  TSearchSonglistList songlist;
};

struct TSearchMeta {
  // Starts at 0, so a default-made record has a defined value. The type is signed and so has room
  // for a negative page number.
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

constexpr auto fields_of(Type<TSinger>) {
  return record<TSinger>("TSinger", field("singerMID", &TSinger::singer_mid),
                         field("singerName", &TSinger::singer_name), field("singerPic", &TSinger::singer_pic));
}

// The singer keys have the same names as in TSinger but point at members of TAlbum. A member
// pointer belongs to one struct, so the two descriptions cannot share entries.
constexpr auto fields_of(Type<TAlbum>) {
  return record<TAlbum>("TAlbum", field("albumMID", &TAlbum::album_mid), field("albumName", &TAlbum::album_name),
                        field("albumPic", &TAlbum::album_pic), field("singerMID", &TAlbum::singer_mid),
                        field("singerName", &TAlbum::singer_name));
}

constexpr auto fields_of(Type<TSonglist>) {
  return record<TSonglist>("TSonglist", field("dissid", &TSonglist::dissid), field("dissname", &TSonglist::dissname),
                           field("imgurl", &TSonglist::imgurl));
}

constexpr auto fields_of(Type<TSearchSongList>) {
  return record<TSearchSongList>("TSearchSongList", field("list", &TSearchSongList::list));
}

constexpr auto fields_of(Type<TSearchSingerList>) {
  return record<TSearchSingerList>("TSearchSingerList", field("list", &TSearchSingerList::list));
}

constexpr auto fields_of(Type<TSearchAlbumList>) {
  return record<TSearchAlbumList>("TSearchAlbumList", field("list", &TSearchAlbumList::list));
}

constexpr auto fields_of(Type<TSearchSonglistList>) {
  return record<TSearchSonglistList>("TSearchSonglistList", field("list", &TSearchSonglistList::list));
}

// Three of the four fields are marked as defaulted, which fits the rule that singers, albums and
// playlists may be missing. The song field has no mark, since the result depends on it.
constexpr auto fields_of(Type<TSearchBody>) {
  return record<TSearchBody>(
      "TSearchBody", field("song", &TSearchBody::song), field("singer", &TSearchBody::singer).defaulted(),
      field("album", &TSearchBody::album).defaulted(), field("songlist", &TSearchBody::songlist).defaulted());
}

constexpr auto fields_of(Type<TSearchMeta>) {
  return record<TSearchMeta>("TSearchMeta", field("nextpage", &TSearchMeta::nextpage));
}

// Keeps the hits and the paging data as two fields, so to_search_result needs this whole layer and
// not just the body.
constexpr auto fields_of(Type<TSearchData>) {
  return record<TSearchData>("TSearchData", field("body", &TSearchData::body), field("meta", &TSearchData::meta));
}

constexpr auto fields_of(Type<TSearchResult>) {
  return record<TSearchResult>("TSearchResult", field("data", &TSearchResult::data));
}

constexpr auto fields_of(Type<TSearchResponse>) {
  return record<TSearchResponse>("TSearchResponse", field("result", &TSearchResponse::result));
}

// Needs the full reply and not only a song list, because the next page number sits in meta beside
// the body. The image base serves the album covers.
SearchSongResult to_search_result(TSearchResponse&& reply, std::string_view image_base);

// Lyrics (Base64 texts).

struct TLyricData {
  std::string lyric;
  // Optional because a song may have no translation. This is a different state from an empty text.
  std::optional<std::string> trans;
};

struct TLyricResult {
  TLyricData data;
};

struct TLyricResponse {
  TLyricResult result;
};

// Neither field carries a mark; that the translation may be absent is expressed by the optional
// type of its member.
constexpr auto fields_of(Type<TLyricData>) {
  return record<TLyricData>("TLyricData", field("lyric", &TLyricData::lyric), field("trans", &TLyricData::trans));
}

constexpr auto fields_of(Type<TLyricResult>) {
  return record<TLyricResult>("TLyricResult", field("data", &TLyricResult::data));
}

constexpr auto fields_of(Type<TLyricResponse>) {
  return record<TLyricResponse>("TLyricResponse", field("result", &TLyricResponse::result));
}

// The id comes from the caller because the reply holds only the two texts and does not say which
// song they belong to. It is taken by value, so a caller that is done with its string can move it
// in.
LyricResult to_lyric_result(TLyricResponse&& reply, std::string id);

// Recommended playlists: a shelf holds one niche, a niche one card; a shelf of another shape is
// skipped.

struct TRecommendSonglistCard {
  std::string id;
  std::string title;
  std::string cover;
};

// Single in place of a vector puts the one-card rule into the type, so converting code has no list
// to search.
struct TRecommendSonglistNiche {
  decode::Single<TRecommendSonglistCard> v_card;
};

// The same rule one level up: a shelf of a usable shape leads to exactly one niche, and through it
// to one card.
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

constexpr auto fields_of(Type<TRecommendSonglistCard>) {
  return record<TRecommendSonglistCard>("TRecommendSonglistCard", field("id", &TRecommendSonglistCard::id),
                                        field("title", &TRecommendSonglistCard::title),
                                        field("cover", &TRecommendSonglistCard::cover));
}

constexpr auto fields_of(Type<TRecommendSonglistNiche>) {
  return record<TRecommendSonglistNiche>("TRecommendSonglistNiche", field("v_card", &TRecommendSonglistNiche::v_card));
}

constexpr auto fields_of(Type<TRecommendSonglistShelf>) {
  return record<TRecommendSonglistShelf>("TRecommendSonglistShelf",
                                         field("v_niche", &TRecommendSonglistShelf::v_niche));
}

// The skipping mark is on the list of shelves, so what gets skipped is a whole shelf and not a
// single card or niche within it.
constexpr auto fields_of(Type<TRecommendSonglistData>) {
  return record<TRecommendSonglistData>("TRecommendSonglistData",
                                        field("v_shelf", &TRecommendSonglistData::v_shelf).skipping_odd_entries());
}

constexpr auto fields_of(Type<TRecommendSonglistResult>) {
  return record<TRecommendSonglistResult>("TRecommendSonglistResult", field("data", &TRecommendSonglistResult::data));
}

constexpr auto fields_of(Type<TRecommendSonglistResponse>) {
  return record<TRecommendSonglistResponse>("TRecommendSonglistResponse",
                                            field("result", &TRecommendSonglistResponse::result));
}

// Each kept shelf stands for one playlist, found by going through v_niche and v_card to the card.
RecommendPlaylistResult to_recommend_result(TRecommendSonglistResponse&& reply);

// Toplists. An entry of another shape is skipped.

struct TToplistSong {
  std::string title;
  std::string singer_name;
};

struct TToplistItem {
  // A number here, while the playlist ids in TSonglist and TRecommendSonglistCard are strings.
  std::uint64_t top_id = 0;
  std::string title;
  std::string intro;
  std::string head_pic_url;
  std::vector<TToplistSong> song;
};

struct TToplistGroup {
  std::vector<TToplistItem> toplist;
};

// A list of groups, each with its own list of toplists, so reaching the toplists takes two nested
// loops.
struct TToplistData {
  std::vector<TToplistGroup> group;
};

struct TToplistResult {
  TToplistData data;
};

struct TToplistResponse {
  TToplistResult result;
};

constexpr auto fields_of(Type<TToplistSong>) {
  return record<TToplistSong>("TToplistSong", field("title", &TToplistSong::title),
                              field("singerName", &TToplistSong::singer_name));
}

constexpr auto fields_of(Type<TToplistItem>) {
  return record<TToplistItem>("TToplistItem", field("topId", &TToplistItem::top_id),
                              field("title", &TToplistItem::title), field("intro", &TToplistItem::intro),
                              field("headPicUrl", &TToplistItem::head_pic_url), field("song", &TToplistItem::song));
}

// The mark is on the toplist field, so one odd toplist is the unit to skip and its group stays.
// The group field in TToplistData has no such mark.
constexpr auto fields_of(Type<TToplistGroup>) {
  return record<TToplistGroup>("TToplistGroup", field("toplist", &TToplistGroup::toplist).skipping_odd_entries());
}

constexpr auto fields_of(Type<TToplistData>) {
  return record<TToplistData>("TToplistData", field("group", &TToplistData::group));
}

constexpr auto fields_of(Type<TToplistResult>) {
  return record<TToplistResult>("TToplistResult", field("data", &TToplistResult::data));
}

constexpr auto fields_of(Type<TToplistResponse>) {
  return record<TToplistResponse>("TToplistResponse", field("result", &TToplistResponse::result));
}

// Converts one toplist. The item is an rvalue, so its texts and song list can be moved into the
// result instead of copied.
Toplist to_toplist(TToplistItem&& item);
// Takes the grouped reply, whose items have the type that to_toplist accepts.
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

// Joins three parts that the reply sends as separate objects. Only the picture may be absent, so
// check it before reading pic->pic.
struct TSingerInfoItem {
  TSingerBasicInfo basic_info;
  TSingerExInfo ex_info;
  std::optional<TSingerPic> pic;
};

// The artist is sent as a list entry, so converting code must index or loop, and has to allow for
// an empty list.
struct TSingerInfoData {
  std::vector<TSingerInfoItem> singer_list;
};

struct TSingerInfo {
  TSingerInfoData data;
};

// A layer with one member, needed because each list entry holds its song under a "songInfo" key. A
// list of these must be unwrapped before it fits to_songs.
struct TSingerSongItem {
  TSong song_info;
};

struct TSingerSongsData {
  // The service's own count, which can exceed song_list.size() when the reply holds one page. With
  // offset 60 and limit 30 the `fetched` value is 90, a position that can be set against this
  // total.
  std::uint64_t total_num = 0;
  std::vector<TSingerSongItem> song_list;
};

struct TSingerSongs {
  TSingerSongsData data;
};

// Holds the answers of both request entries side by side, so one conversion can combine the
// artist's details with the songs.
struct TSingerDetailResponse {
  TSingerInfo singer_info;
  TSingerSongs singer_songs;
};

constexpr auto fields_of(Type<TSingerBasicInfo>) {
  return record<TSingerBasicInfo>("TSingerBasicInfo", field("singer_mid", &TSingerBasicInfo::singer_mid),
                                  field("name", &TSingerBasicInfo::name),
                                  field("singer_pmid", &TSingerBasicInfo::singer_pmid));
}

constexpr auto fields_of(Type<TSingerExInfo>) {
  return record<TSingerExInfo>("TSingerExInfo", field("desc", &TSingerExInfo::desc));
}

constexpr auto fields_of(Type<TSingerPic>) { return record<TSingerPic>("TSingerPic", field("pic", &TSingerPic::pic)); }

constexpr auto fields_of(Type<TSingerInfoItem>) {
  return record<TSingerInfoItem>("TSingerInfoItem", field("basic_info", &TSingerInfoItem::basic_info),
                                 field("ex_info", &TSingerInfoItem::ex_info), field("pic", &TSingerInfoItem::pic));
}

constexpr auto fields_of(Type<TSingerInfoData>) {
  return record<TSingerInfoData>("TSingerInfoData", field("singer_list", &TSingerInfoData::singer_list));
}

constexpr auto fields_of(Type<TSingerInfo>) {
  return record<TSingerInfo>("TSingerInfo", field("data", &TSingerInfo::data));
}

constexpr auto fields_of(Type<TSingerSongItem>) {
  return record<TSingerSongItem>("TSingerSongItem", field("songInfo", &TSingerSongItem::song_info));
}

// The keys here are in camel case, unlike the underscored ones of the basic info in the same
// reply.
constexpr auto fields_of(Type<TSingerSongsData>) {
  return record<TSingerSongsData>("TSingerSongsData", field("totalNum", &TSingerSongsData::total_num),
                                  field("songList", &TSingerSongsData::song_list));
}

constexpr auto fields_of(Type<TSingerSongs>) {
  return record<TSingerSongs>("TSingerSongs", field("data", &TSingerSongs::data));
}

constexpr auto fields_of(Type<TSingerDetailResponse>) {
  return record<TSingerDetailResponse>("TSingerDetailResponse",
                                       field("singer_info", &TSingerDetailResponse::singer_info),
                                       field("singer_songs", &TSingerDetailResponse::singer_songs));
}

// `fetched`: songs up to the end of the requested page (offset + limit, saturated).
ArtistDetailResult to_artist_result(TSingerDetailResponse&& reply, std::uint64_t fetched, std::string_view image_base);

// The reply of the QQ Music login request.
struct TLoginInfoData {
  // An unsigned number, so an id above the 32-bit range fits and a negative one has no place.
  std::uint64_t musicid = 0;
  std::string musickey;
  std::string refresh_token;
  std::string refresh_key;
  // The three time values are signed 64-bit, the same type as the `now` argument of into_token, so
  // they can be added or compared without a change of sign type.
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

// Key styles are mixed in this one object: "refresh_token" has an underscore, "keyExpiresIn" does
// not. The strings must match the reply exactly, so do not make them uniform.
constexpr auto fields_of(Type<TLoginInfoData>) {
  return record<TLoginInfoData>(
      "TLoginInfoData", field("musicid", &TLoginInfoData::musicid), field("musickey", &TLoginInfoData::musickey),
      field("refresh_token", &TLoginInfoData::refresh_token), field("refresh_key", &TLoginInfoData::refresh_key),
      field("expired_at", &TLoginInfoData::expired_at),
      field("musickeyCreateTime", &TLoginInfoData::musickey_create_time),
      field("keyExpiresIn", &TLoginInfoData::key_expires_in), field("loginType", &TLoginInfoData::login_type));
}

constexpr auto fields_of(Type<TLoginInfoResult>) {
  return record<TLoginInfoResult>("TLoginInfoResult", field("data", &TLoginInfoResult::data));
}

// The outermost layer, and the type that both forms of into_token accept.
constexpr auto fields_of(Type<TLoginInfoResponse>) {
  return record<TLoginInfoResponse>("TLoginInfoResponse", field("result", &TLoginInfoResponse::result));
}

// `now` is the current Unix time in seconds, used when the expiry counts from now.
std::expected<TencentLoginToken, MusicClientError> into_token(TLoginInfoResponse&& reply);
// This form lets the caller supply the time, so a fixed value gives a repeatable expiry: with
// `now` at 1000, a lifetime of 600 seconds counted from now ends at 1600. A failure comes back as
// a MusicClientError inside the expected value, so test the result before using the token.
std::expected<TencentLoginToken, MusicClientError> into_token(TLoginInfoResponse&& reply, std::int64_t now);

}  // namespace qb::music::tencent
