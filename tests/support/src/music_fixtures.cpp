#include "quillbeat/test/music_fixtures.hpp"

namespace qb::test::fixtures {

json netease_song(std::uint64_t id, std::string name, std::vector<std::pair<std::uint64_t, std::string>> artists,
                  std::uint64_t album_id, std::string album, std::string pic_url) {
  json ar = json::array();
  for (auto& [aid, aname] : artists) ar.push_back({{"id", aid}, {"name", aname}, {"tns", json::array()}, {"alias", json::array()}});
  return json{{"id", id},
              {"name", std::move(name)},
              {"ar", std::move(ar)},
              {"al", {{"id", album_id}, {"name", std::move(album)}, {"picUrl", std::move(pic_url)}, {"tns", json::array()}}},
              {"dt", 240000},
              {"fee", 8}};
}

json qq_song(std::string mid, std::string name, std::vector<std::pair<std::string, std::string>> singers,
             std::string album_mid, std::string album, std::string pmid) {
  json singer = json::array();
  for (auto& [smid, sname] : singers) singer.push_back({{"id", 1}, {"mid", smid}, {"name", sname}, {"title", sname}});
  return json{{"id", 1001},
              {"mid", std::move(mid)},
              {"name", std::move(name)},
              {"title", "title"},
              {"singer", std::move(singer)},
              {"album", {{"id", 2}, {"mid", std::move(album_mid)}, {"name", std::move(album)}, {"pmid", std::move(pmid)}}},
              {"file", {{"media_mid", "media"}}},
              {"interval", 240}};
}

json netease_error(int code) { return json{{"code", code}, {"message", "error"}, {"msg", "error"}}; }

json qq_error_entry(int code) { return json{{"code", code}}; }

json netease_url_entry(std::uint64_t id, json url, json level) {
  return json{{"id", id}, {"url", std::move(url)}, {"level", std::move(level)}, {"br", 320000}, {"code", 200}};
}

json netease_url_reply(std::vector<json> entries) { return json{{"code", 200}, {"data", std::move(entries)}}; }

json qq_url_entry(std::vector<std::tuple<std::string, std::string, json>> infos) {
  json list = json::array();
  for (auto& [filename, mid, purl] : infos) {
    json info{{"filename", filename}, {"songmid", mid}, {"vkey", ""}, {"result", 0}};
    if (!purl.is_discarded()) info["purl"] = purl;
    list.push_back(std::move(info));
  }
  return json{{"code", 0}, {"data", {{"midurlinfo", std::move(list)}, {"sip", json::array({"https://stream.invalid/"})}}}};
}

json netease_search_reply(std::vector<json> songs, std::uint64_t song_count) {
  return json{{"code", 200}, {"result", {{"songs", std::move(songs)}, {"songCount", song_count}}}};
}

json qq_search_entry(std::vector<json> songs, std::int64_t nextpage) {
  return json{{"code", 0},
              {"data",
               {{"body",
                 {{"song", {{"list", std::move(songs)}}},
                  {"singer", {{"list", json::array({{{"singerMID", "s"}, {"singerName", "S"}, {"singerPic", "p"}}})}}},
                  {"album", {{"list", json::array()}}},
                  {"songlist", {{"list", json::array({{{"dissid", "1"}, {"dissname", "D"}, {"imgurl", "i"}}})}}}}},
                {"meta", {{"nextpage", nextpage}, {"sum", 100}}}}}};
}

json netease_lyric_reply(std::string lyric, json tlyric) {
  json reply{{"code", 200}, {"lrc", {{"version", 1}, {"lyric", std::move(lyric)}}}};
  if (!tlyric.is_discarded()) reply["tlyric"] = std::move(tlyric);
  return reply;
}

json qq_lyric_entry(json lyric, json trans) {
  json data{{"songID", 1}};
  if (!lyric.is_discarded()) data["lyric"] = std::move(lyric);
  if (!trans.is_discarded()) data["trans"] = std::move(trans);
  return json{{"code", 0}, {"data", std::move(data)}};
}

json netease_recommend_reply(std::vector<std::size_t> resources_per_block) {
  json blocks = json::array();
  for (std::size_t b = 0; b < resources_per_block.size(); ++b) {
    json resources = json::array();
    for (std::size_t i = 0; i < resources_per_block[b]; ++i) {
      const std::string tag = "b" + std::to_string(b) + "r" + std::to_string(i);
      resources.push_back({{"resourceId", tag}, {"title", "title " + tag}, {"coverImg", "https://p.invalid/" + tag + ".jpg"}});
    }
    blocks.push_back({{"blockCode", "PAGE_RECOMMEND_SPECIAL_CLOUD_VILLAGE_PLAYLIST"},
                      {"dslData", {{"blockResource", {{"resources", std::move(resources)}}}}}});
  }
  return json{{"code", 200}, {"data", {{"blocks", std::move(blocks)}, {"cursor", "2"}}}};
}

json qq_recommend_entry(std::size_t shelves) {
  json list = json::array();
  for (std::size_t i = 0; i < shelves; ++i) {
    const std::string tag = "shelf" + std::to_string(i);
    json card{{"id", tag}, {"title", "title " + tag}, {"cover", "https://q.invalid/" + tag + ".jpg"}, {"type", 1}};
    list.push_back({{"v_niche", json::array({{{"v_card", json::array({card})}}})}});
  }
  return json{{"code", 0}, {"data", {{"v_shelf", std::move(list)}}}};
}

json netease_toplist_reply(std::vector<std::vector<std::string>> groups) {
  json data = json::array();
  std::uint64_t id = 0;
  for (auto& names : groups) {
    json list = json::array();
    for (auto& name : names)
      list.push_back({{"id", ++id},
                      {"name", name},
                      {"coverUrl", "https://p.invalid/" + name + ".jpg"},
                      {"tracks", json::array({{{"first", name + " song"}, {"second", name + " singer"}}})}});
    data.push_back({{"list", std::move(list)}, {"name", "group"}});
  }
  return json{{"code", 200}, {"data", std::move(data)}};
}

json qq_toplist_entry(std::vector<std::vector<std::string>> groups) {
  json group = json::array();
  std::uint64_t id = 0;
  for (auto& names : groups) {
    json toplist = json::array();
    for (auto& name : names)
      toplist.push_back({{"topId", ++id},
                         {"title", name},
                         {"intro", "intro"},
                         {"headPicUrl", "https://q.invalid/" + name + ".jpg"},
                         {"song", json::array({{{"title", name + " song"}, {"singerName", name + " singer"}}})}});
    group.push_back({{"groupId", 1}, {"toplist", std::move(toplist)}});
  }
  return json{{"code", 0}, {"data", {{"group", std::move(group)}}}};
}

json netease_artist_reply(std::uint64_t id, std::vector<json> songs, json more, std::uint64_t total) {
  json song_reply{{"code", 200}, {"songs", std::move(songs)}, {"total", total}};
  if (!more.is_discarded()) song_reply["more"] = std::move(more);
  return json{{"code", 200},
              {"/api/artist/head/info/get",
               {{"code", 200},
                {"data",
                 {{"artist",
                   {{"id", id}, {"name", "Artist"}, {"cover", "https://p.invalid/artist.jpg"}, {"briefDesc", "About"}}}}}}},
              {"/api/v2/artist/songs", std::move(song_reply)}};
}

json qq_singer(std::string mid, std::string name, std::string pmid, json pic) {
  json singer{{"basic_info", {{"singer_mid", std::move(mid)}, {"name", std::move(name)}, {"singer_pmid", std::move(pmid)}, {"type", 0}}},
              {"ex_info", {{"desc", "About"}, {"genre", 1}}}};
  if (!pic.is_discarded()) singer["pic"] = std::move(pic);
  return singer;
}

json qq_singer_info_entry(std::vector<json> singers) {
  return json{{"code", 0}, {"data", {{"singer_list", std::move(singers)}}}};
}

json qq_singer_songs_entry(std::vector<json> songs, std::uint64_t total) {
  json list = json::array();
  for (auto& s : songs) list.push_back({{"songInfo", std::move(s)}, {"listenCount", 1}});
  return json{{"code", 0}, {"data", {{"totalNum", total}, {"songList", std::move(list)}, {"singerMid", "x"}}}};
}

json qq_login_entry(std::uint64_t musicid, std::string music_key, std::int64_t expired_at) {
  return json{{"data",
               {{"musicid", musicid},
                {"musickey", std::move(music_key)},
                {"refresh_token", "rt"},
                {"refresh_key", "rk"},
                {"expired_at", expired_at},
                {"musickeyCreateTime", 0},
                {"keyExpiresIn", 0},
                {"loginType", 2}}}};
}

std::string qq_push_cookies(const std::string& uin, const std::string& music_key) {
  return json{{"cookies", {{"qqmusic_uin", uin}, {"qqmusic_key", music_key}}}}.dump();
}

}  // namespace qb::test::fixtures
