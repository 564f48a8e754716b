#include "platform/netease/records.hpp"

namespace qb::music::netease {

Result<NSongArtist> decode_value(const Value& v, Type<NSongArtist>) {
  decode::Record r(v, "NSongArtist", {{"id"}, {"name"}});
  NSongArtist out;
  r.read(0, out.id);
  r.read(1, out.name);
  return r.finish(std::move(out));
}

Result<NSongAlbum> decode_value(const Value& v, Type<NSongAlbum>) {
  decode::Record r(v, "NSongAlbum", {{"id"}, {"name"}, {"picUrl"}});
  NSongAlbum out;
  r.read(0, out.id);
  r.read(1, out.name);
  r.read(2, out.pic_url);
  return r.finish(std::move(out));
}

Result<NSong> decode_value(const Value& v, Type<NSong>) {
  decode::Record r(v, "NSong", {{"id"}, {"name"}, {"ar", "artists"}, {"al", "album"}});
  NSong out;
  r.read(0, out.id);
  r.read(1, out.name);
  r.read(2, out.ar);
  r.read(3, out.al);
  return r.finish(std::move(out));
}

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

}  // namespace qb::music::netease
