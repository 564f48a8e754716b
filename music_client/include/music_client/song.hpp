#pragma once
// The client library's common song record, whichever service it came from.

#include <string>
#include <vector>

namespace qb::music {

struct SongArtist {
  std::string id;
  std::string name;
};

struct Song {
  std::string id;
  std::string name;
  std::vector<SongArtist> artists;
  std::string album_name;
  std::string album_id;
  std::string cover_url;
};

}  // namespace qb::music
