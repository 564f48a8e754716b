#pragma once
// NetEase Cloud Music reply records and their conversion into the common records.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "decode/strict_json.hpp"
#include "music_client/song.hpp"

namespace qb::music::netease {

using decode::Result;
using decode::Type;
using decode::Value;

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

}  // namespace qb::music::netease
