/*
 * Converts decoded Netease records into the result types shared by both services. The functions
 * take their records as rvalues and move texts out of them, so a record must not be read again
 * after its conversion. Numeric ids become decimal strings, and to_songs serves both search
 * results and artist pages.
 */
#include "platform/lyric.hpp"
#include "platform/netease/records.hpp"

namespace qb::music::netease {

Song to_song(NSong&& song) {
  Song out;
  out.id = std::to_string(song.id);
  out.name = std::move(song.name);
  out.artists.reserve(song.ar.size());
  for (auto& a : song.ar) out.artists.push_back(SongArtist{std::to_string(a.id), std::move(a.name)});
  out.album_name = std::move(song.al.name);
  out.album_id = std::to_string(song.al.id);
  out.cover_url = std::move(song.al.pic_url);
  return out;
}

std::vector<Song> to_songs(std::vector<NSong>&& songs) {
  std::vector<Song> out;
  out.reserve(songs.size());
  for (auto& s : songs) out.push_back(to_song(std::move(s)));
  return out;
}

// A missing level and one that quality_from_level does not know both count as Standard.
Quality granted_quality(const std::optional<std::string>& level) {
  if (!level) return Quality::Standard;
  return quality_from_level(*level).value_or(Quality::Standard);
}

UrlResult to_url_result(NUrlResponse&& reply) {
  // No entry: id "0", no address, Standard.
  if (reply.data.empty()) return UrlResult{std::string(1, '0'), {}, Quality::Standard};
  UrlResult out;
  // Only the first entry is used; netease_song_url asks for a single id.
  NUrlData& first = reply.data.front();
  out.id = std::to_string(first.id);
  // An entry without an address gives an empty url, not an error, so callers have to test for it.
  out.url = first.url ? std::move(*first.url) : std::string();
  out.level = granted_quality(first.level);
  return out;
}

SearchSongResult to_search_result(NSearchSongResponse&& reply, std::uint64_t fetched) {
  SearchSongResult out;
  // Strictly greater: with a total of 30, fetched = 30 means no more and fetched = 29 means more.
  out.has_more = reply.result.song_count > fetched;
  out.songs = to_songs(std::move(reply.result.songs));
  return out;
}

LyricResult to_lyric_result(NLyricResponse&& reply, std::string id) {
  LyricResult out;
  out.id = std::move(id);
  out.lyric = normalize_lyric(reply.lrc.lyric);
  if (reply.tlyric) {
    std::string trans = normalize_lyric(reply.tlyric->lyric);
    // trans stays unset both when no translation came and when none of its lines had a time tag,
    // so a set trans is never empty.
    if (!trans.empty()) out.trans = std::move(trans);
  }
  return out;
}

RecommendPlaylistResult to_recommend_result(NRecommendPlaylistResponse&& reply) {
  RecommendPlaylistResult out;
  for (auto& block : reply.data.blocks)
    for (auto& r : block.dsl_data.block_resource.resources)
      out.playlists.push_back(RecommendPlaylist{std::move(r.resource_id), std::move(r.title), std::move(r.cover_img)});
  return out;
}

Toplist to_toplist(NToplist&& toplist) {
  Toplist out;
  out.id = std::to_string(toplist.id);
  out.name = std::move(toplist.name);
  out.cover_url = std::move(toplist.cover_url);
  // Keeps a missing track list apart from an empty one: out.tracks is unset in the first case and
  // an empty list in the second.
  if (toplist.tracks) {
    out.tracks.emplace();
    out.tracks->reserve(toplist.tracks->size());
    for (auto& t : *toplist.tracks)
      out.tracks->push_back(ToplistTrack{std::move(t.first), t.second ? std::move(*t.second) : std::string()});
  }
  return out;
}

ToplistListResult to_toplist_result(NToplistResponse&& reply) {
  auto& groups = reply.data;
  // The service lists its first group after the second one's toplists.
  if (groups.size() >= 2) {
    // The first group must be moved out before erase, which shifts the others down. Groups A, B, C
    // then become B, C, and A's toplists go to the end of B's list, giving the order B, A, C.
    NToplistData first = std::move(groups.front());
    groups.erase(groups.begin());
    // Bound after the erase, so that it names the former second group.
    auto& head = groups.front().list;
    head.insert(head.end(), std::make_move_iterator(first.list.begin()), std::make_move_iterator(first.list.end()));
  }
  ToplistListResult out;
  for (auto& group : groups)
    for (auto& t : group.list) out.toplists.push_back(to_toplist(std::move(t)));
  return out;
}

ArtistDetailResult to_artist_result(NArtistDetailResponse&& reply) {
  ArtistDetailResult out;
  NArtistProfile& artist = reply.head.data.artist;
  out.id = std::to_string(artist.id);
  out.name = std::move(artist.name);
  out.cover_url = std::move(artist.cover);
  out.description = std::move(artist.brief_desc);
  out.songs = to_songs(std::move(reply.songs.songs));
  // A reply that does not say whether there are more songs counts as having no more.
  out.has_more = reply.songs.more.value_or(false);
  return out;
}

}  // namespace qb::music::netease
