#pragma once
// The common result records of the client library's operations.

#include <optional>
#include <string>
#include <vector>

#include "music_client/song.hpp"
#include "music_client/types.hpp"

namespace qb::music {

struct UrlResult {
  std::string id;   // "0" when the service answered no entry
  std::string url;  // empty: not playable
  Quality level = Quality::Standard;
};

struct SearchSongResult {
  std::vector<Song> songs;
  bool has_more = false;
};

struct LyricResult {
  std::string id;  // as the caller passed it
  std::string lyric;
  std::optional<std::string> trans;  // absent when there is none or it normalises to nothing
};

struct RecommendPlaylist {
  std::string id;
  std::string name;
  std::string cover_url;
};

struct RecommendPlaylistResult {
  std::vector<RecommendPlaylist> playlists;
};

struct ToplistTrack {
  std::string name;
  std::string artist;
};

struct Toplist {
  std::string id;
  std::string name;
  std::optional<std::string> cover_url;
  std::optional<std::vector<ToplistTrack>> tracks;
};

struct ToplistListResult {
  std::vector<Toplist> toplists;
};

struct ArtistDetailResult {
  std::string id;
  std::string name;
  std::string cover_url;
  std::string description;
  std::vector<Song> songs;
  bool has_more = false;
};

}  // namespace qb::music
