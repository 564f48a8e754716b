/*
 * Converts decoded QQ Music replies into the common song, address, lyric, playlist, toplist,
 * artist and token records. Replies come in by rvalue and their strings are moved out, so a reply
 * is spent after its conversion. Songs from search and from the artist detail both pass through
 * to_song, and the caller supplies the base addresses that pictures and streams are built on. The
 * login conversion differs from the others in that it can fail, when the account id or key is
 * missing.
 */
#include <array>
#include <chrono>
#include <limits>

#include "platform/lyric.hpp"
#include "platform/tencent/records.hpp"
#include "quillbeat/common/text.hpp"

namespace qb::music::tencent {

// With the pmid "abc" the result ends in "/music/photo_new/T002R300x300M000abc.jpg". An empty pmid
// is not treated specially.
std::string album_cover_url(std::string_view image_base, std::string_view pmid) {
  std::string out(image_base);
  out += "/music/photo_new/T002R300x300M000";
  out += pmid;
  out += ".jpg";
  return out;
}

Song to_song(TSong&& song, std::string_view image_base) {
  Song out;
  out.id = std::move(song.mid);
  out.name = std::move(song.name);
  out.artists.reserve(song.singer.size());
  for (auto& s : song.singer) out.artists.push_back(SongArtist{std::move(s.mid), std::move(s.name)});
  out.album_name = std::move(song.album.name);
  out.album_id = std::move(song.album.mid);
  // The album's name and mid have been moved out by now, but pmid is a separate member and still
  // intact.
  out.cover_url = album_cover_url(image_base, song.album.pmid);
  return out;
}

std::vector<Song> to_songs(std::vector<TSong>&& songs, std::string_view image_base) {
  std::vector<Song> out;
  out.reserve(songs.size());
  for (auto& s : songs) out.push_back(to_song(std::move(s), image_base));
  return out;
}

Quality granted_quality(std::string_view filename) {
  // The prefixes all have four characters and differ, so at most one can match and their order
  // does not matter. "F000x.flac" gives Lossless, and a name with no listed prefix falls through
  // to Standard.
  static constexpr std::array<std::pair<std::string_view, Quality>, 5> kPrefixes = {{
      {"AI00", Quality::Jymaster},
      {"Q001", Quality::Sky},
      {"Q000", Quality::Jyeffect},
      {"F000", Quality::Lossless},
      {"M800", Quality::Exhigh},
  }};
  for (const auto& [prefix, quality] : kPrefixes)
    if (filename.starts_with(prefix)) return quality;
  return Quality::Standard;
}

std::string complete_qq_play_url(std::string_view purl, std::string_view stream_base) {
  std::string_view path = text::trim(purl);
  if (path.empty()) return {};
  // A complete address is returned without the stream base. The test is case-sensitive.
  if (path.starts_with("http://") || path.starts_with("https://")) return std::string(path);
  while (path.starts_with('/')) path.remove_prefix(1);
  // Leading slashes are gone, so "/a.m4a" and "a.m4a" give the same address. The base should come
  // without a closing slash, as one is added here.
  std::string out(stream_base);
  out += '/';
  out += path;
  return out;
}

UrlResult to_url_result(TUrlResponse&& reply, std::string_view stream_base) {
  auto& entries = reply.result.data.midurlinfo;
  // No entry: id "0", no address, Standard.
  if (entries.empty()) return UrlResult{std::string(1, '0'), {}, Quality::Standard};
  UrlResult out;
  // Starts at the first entry and moves to the first one with a purl. If none has one, the result
  // still names the song and its level, with an empty url.
  TMidUrlInfo* chosen = &entries.front();
  for (auto& e : entries) {
    if (e.purl && !e.purl->empty()) {
      chosen = &e;
      break;
    }
  }
  out.id = std::move(chosen->songmid);
  out.level = granted_quality(chosen->filename);
  out.url = chosen->purl ? complete_qq_play_url(*chosen->purl, stream_base) : std::string();
  return out;
}

SearchSongResult to_search_result(TSearchResponse&& reply, std::string_view image_base) {
  SearchSongResult out;
  out.has_more = reply.result.data.meta.nextpage > 0;
  out.songs = to_songs(std::move(reply.result.data.body.song.list), image_base);
  return out;
}

LyricResult to_lyric_result(TLyricResponse&& reply, std::string id) {
  TLyricData& data = reply.result.data;
  LyricResult out;
  out.id = std::move(id);
  out.lyric = normalize_lyric(decode_lyric_text(data.lyric));
  if (data.trans && !data.trans->empty()) {
    std::string trans = normalize_lyric(decode_lyric_text(*data.trans));
    // Text that normalizes to nothing leaves trans unset, so a set translation always has content.
    if (!trans.empty()) out.trans = std::move(trans);
  }
  return out;
}

RecommendPlaylistResult to_recommend_result(TRecommendSonglistResponse&& reply) {
  constexpr std::size_t kShelves = 6;
  RecommendPlaylistResult out;
  for (auto& shelf : reply.result.data.v_shelf) {
    // Tested before a card is added, so at most six playlists come out, in reply order and one per
    // shelf.
    if (out.playlists.size() == kShelves) break;
    TRecommendSonglistCard& card = shelf.v_niche.value.v_card.value;
    out.playlists.push_back(RecommendPlaylist{std::move(card.id), std::move(card.title), std::move(card.cover)});
  }
  return out;
}

Toplist to_toplist(TToplistItem&& item) {
  Toplist out;
  out.id = std::to_string(item.top_id);
  out.name = std::move(item.title);
  if (!item.head_pic_url.empty()) out.cover_url = std::move(item.head_pic_url);
  // Without songs, tracks stays unset instead of becoming an empty list, just as an empty picture
  // address leaves cover_url unset.
  if (!item.song.empty()) {
    out.tracks.emplace();
    out.tracks->reserve(item.song.size());
    for (auto& s : item.song) out.tracks->push_back(ToplistTrack{std::move(s.title), std::move(s.singer_name)});
  }
  return out;
}

ToplistListResult to_toplist_result(TToplistResponse&& reply) {
  ToplistListResult out;
  // Groups are flattened in order, and the group a toplist came from is not kept.
  for (auto& group : reply.result.data.group)
    for (auto& item : group.toplist) out.toplists.push_back(to_toplist(std::move(item)));
  return out;
}

ArtistDetailResult to_artist_result(TSingerDetailResponse&& reply, std::uint64_t fetched, std::string_view image_base) {
  ArtistDetailResult out;
  TSingerSongsData& songs = reply.singer_songs.data;
  out.songs.reserve(songs.song_list.size());
  for (auto& item : songs.song_list) out.songs.push_back(to_song(std::move(item.song_info), image_base));
  // Strictly greater: with 45 songs in total, 30 fetched means more and 45 means the end.
  out.has_more = songs.total_num > fetched;

  auto& singers = reply.singer_info.data.singer_list;
  // Without a singer entry the id, name, description and cover keep their defaults, and the songs
  // are still returned.
  if (!singers.empty()) {
    TSingerInfoItem& first = singers.front();
    out.id = std::move(first.basic_info.singer_mid);
    out.name = std::move(first.basic_info.name);
    out.description = std::move(first.ex_info.desc);
    if (first.pic && !first.pic->pic.empty()) {
      out.cover_url = std::move(first.pic->pic);
    } else {
      // The fallback uses the singer's own pmid and the T001 path, where albums use T002.
      out.cover_url = std::string(image_base) + "/music/photo_new/T001R300x300M000" + first.basic_info.singer_pmid + ".jpg";
    }
  }
  return out;
}

// Supplies the current Unix time in seconds. The overload below takes the time as an argument, so
// its result depends on its inputs alone.
std::expected<TencentLoginToken, MusicClientError> into_token(TLoginInfoResponse&& reply) {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return into_token(std::move(reply), now.count());
}

std::expected<TencentLoginToken, MusicClientError> into_token(TLoginInfoResponse&& reply, std::int64_t now) {
  TLoginInfoData& d = reply.result.data;
  // Both checks come before anything is moved out of the reply, and the error names the field that
  // failed.
  if (d.musicid == 0) return std::unexpected(MusicClientError::tencent_token_field("musicid"));
  if (text::is_blank(d.musickey)) return std::unexpected(MusicClientError::tencent_token_field("musickey"));

  TencentLoginToken token;
  // An absolute expiry wins. Otherwise the lifetime is added to the creation time: 1000 plus 500
  // gives 1500. With neither given, expires_at is not assigned.
  if (d.expired_at > 0) {
    token.expires_at = d.expired_at;
  } else if (d.key_expires_in > 0) {
    // Without a creation time the lifetime counts from now. The limit test below subtracts from
    // the maximum because adding first could overflow, which is undefined for signed integers.
    const std::int64_t from = d.musickey_create_time > 0 ? d.musickey_create_time : now;
    // A sum beyond the 64-bit range is no usable expiry.
    if (from <= std::numeric_limits<std::int64_t>::max() - d.key_expires_in) token.expires_at = from + d.key_expires_in;
  }
  token.musickey = std::move(d.musickey);
  token.refresh_token = std::move(d.refresh_token);
  token.refresh_key = std::move(d.refresh_key);
  token.musicid = d.musicid;
  token.login_type = d.login_type;
  return token;
}

}  // namespace qb::music::tencent
