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
