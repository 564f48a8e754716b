#pragma once
// Small reply fixtures for the NetEase and QQ Music fakes, in the services' own shapes.
// NetEase builders answer whole reply bodies (NeteaseFake::reply); QQ builders answer the value
// placed under a request entry's key (QqFake::reply).

#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace qb::test::fixtures {

using nlohmann::json;

// Stands for a member left out of a fixture.
inline const json kAbsent = json(json::value_t::discarded);

// Songs.
json netease_song(std::uint64_t id, std::string name, std::vector<std::pair<std::uint64_t, std::string>> artists = {},
                  std::uint64_t album_id = 1, std::string album = "Album", std::string pic_url = "https://p.invalid/a.jpg");
json qq_song(std::string mid, std::string name, std::vector<std::pair<std::string, std::string>> singers = {},
             std::string album_mid = "albummid", std::string album = "Album", std::string pmid = "pmid");

// A service error: NetEase {"code": code, "msg": …} with nothing else; QQ {"code": code}.
json netease_error(int code);
json qq_error_entry(int code);

// Song URL. `url` and `level` may be null.
json netease_url_entry(std::uint64_t id, json url, json level);
json netease_url_reply(std::vector<json> entries);
// One midurlinfo entry per (filename, songmid, purl); purl may be null.
json qq_url_entry(std::vector<std::tuple<std::string, std::string, json>> infos);

// Song search.
json netease_search_reply(std::vector<json> songs, std::uint64_t song_count);
json qq_search_entry(std::vector<json> songs, std::int64_t nextpage);

// Lyrics. `tlyric` / `trans` may be null; pass a discarded value to leave the member out.
json netease_lyric_reply(std::string lyric, json tlyric);
json qq_lyric_entry(json lyric, json trans);

// Recommended playlists: blocks with the given numbers of resources ("b<block>r<i>"), and
// QQ shelves "shelf<i>".
json netease_recommend_reply(std::vector<std::size_t> resources_per_block);
json qq_recommend_entry(std::size_t shelves);

// Toplists, named by the given texts; NetEase ids count up from 1 over all groups; QQ ids too.
json netease_toplist_reply(std::vector<std::vector<std::string>> groups);
json qq_toplist_entry(std::vector<std::vector<std::string>> groups);

// Artist detail.
json netease_artist_reply(std::uint64_t id, std::vector<json> songs, json more, std::uint64_t total);
json qq_singer_info_entry(std::vector<json> singers);
json qq_singer(std::string mid, std::string name, std::string pmid, json pic);  // pic: null, missing (discarded) or {"pic":…}
json qq_singer_songs_entry(std::vector<json> songs, std::uint64_t total);

// QR login: the "Login" entry of music.login.LoginServer for this account and music key, and
// the payload of the push channel's "cookies" event.
json qq_login_entry(std::uint64_t musicid, std::string music_key, std::int64_t expired_at = 0);
std::string qq_push_cookies(const std::string& uin, const std::string& music_key);

}  // namespace qb::test::fixtures
