#include "platform/tencent/records.hpp"

#include <chrono>
#include <limits>

#include "quillbeat/common/text.hpp"

namespace qb::music::tencent {

Result<TSongSinger> decode_value(const Value& v, Type<TSongSinger>) {
  decode::Record r(v, "TSongSinger", {{"mid"}, {"name"}});
  TSongSinger out;
  r.read(0, out.mid);
  r.read(1, out.name);
  return r.finish(std::move(out));
}

Result<TSongAlbum> decode_value(const Value& v, Type<TSongAlbum>) {
  decode::Record r(v, "TSongAlbum", {{"mid"}, {"name"}, {"pmid"}});
  TSongAlbum out;
  r.read(0, out.mid);
  r.read(1, out.name);
  r.read(2, out.pmid);
  return r.finish(std::move(out));
}

Result<TSong> decode_value(const Value& v, Type<TSong>) {
  decode::Record r(v, "TSong", {{"mid"}, {"name"}, {"singer"}, {"album"}});
  TSong out;
  r.read(0, out.mid);
  r.read(1, out.name);
  r.read(2, out.singer);
  r.read(3, out.album);
  return r.finish(std::move(out));
}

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
  out.cover_url = album_cover_url(image_base, song.album.pmid);
  return out;
}

std::vector<Song> to_songs(std::vector<TSong>&& songs, std::string_view image_base) {
  std::vector<Song> out;
  out.reserve(songs.size());
  for (auto& s : songs) out.push_back(to_song(std::move(s), image_base));
  return out;
}

Result<TLoginInfoData> decode_value(const Value& v, Type<TLoginInfoData>) {
  decode::Record r(v, "TLoginInfoData",
                   {{"musicid"},
                    {"musickey"},
                    {"refresh_token"},
                    {"refresh_key"},
                    {"expired_at"},
                    {"musickeyCreateTime"},
                    {"keyExpiresIn"},
                    {"loginType"}});
  TLoginInfoData out;
  r.read(0, out.musicid);
  r.read(1, out.musickey);
  r.read(2, out.refresh_token);
  r.read(3, out.refresh_key);
  r.read(4, out.expired_at);
  r.read(5, out.musickey_create_time);
  r.read(6, out.key_expires_in);
  r.read(7, out.login_type);
  return r.finish(std::move(out));
}

Result<TLoginInfoResult> decode_value(const Value& v, Type<TLoginInfoResult>) {
  decode::Record r(v, "TLoginInfoResult", {{"data"}});
  TLoginInfoResult out;
  r.read(0, out.data);
  return r.finish(std::move(out));
}

Result<TLoginInfoResponse> decode_value(const Value& v, Type<TLoginInfoResponse>) {
  decode::Record r(v, "TLoginInfoResponse", {{"result"}});
  TLoginInfoResponse out;
  r.read(0, out.result);
  return r.finish(std::move(out));
}

std::expected<TencentLoginToken, MusicClientError> into_token(TLoginInfoResponse&& reply) {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return into_token(std::move(reply), now.count());
}

std::expected<TencentLoginToken, MusicClientError> into_token(TLoginInfoResponse&& reply, std::int64_t now) {
  TLoginInfoData& d = reply.result.data;
  if (d.musicid == 0) return std::unexpected(MusicClientError::tencent_token_field("musicid"));
  if (text::is_blank(d.musickey)) return std::unexpected(MusicClientError::tencent_token_field("musickey"));

  TencentLoginToken token;
  if (d.expired_at > 0) {
    token.expires_at = d.expired_at;
  } else if (d.key_expires_in > 0) {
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
