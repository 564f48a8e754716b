/*
 * Builds flat page records out of NetEase radios and programmes, whose members may sit under
 * several names. The list functions go through map_list, which runs a record mapper on each
 * element; the mappers fill members through first_present, which asks find_source for one
 * candidate after another. A member without any source becomes null, so the keys of a record are
 * the same whatever the input.
 */
#include "podcasts/podcast_records.hpp"

#include <initializer_list>

#include "core/json_pick.hpp"

namespace qb::server::podcasts {
namespace {

using json = nlohmann::json;

// One source of a member: a member name, or a JSON pointer when it starts with "/".
const json* find_source(const json& value, std::string_view source) {
  // A value that is no object has no sources, so a missing parent, passed on as null, gives null
  // members instead of an error.
  if (!value.is_object()) return nullptr;
  return source.starts_with('/') ? at_pointer(value, std::string(source)) : member(value, source);
}

// A candidate that names its own object. It only refers to `value` and `key`, so both must outlive
// the lookup.
struct Source {
  const json& value;
  std::string_view key;
};

// For members whose candidates lie in different objects, such as a programme and its song.
json first_present(std::initializer_list<Source> sources) {
  for (const auto& s : sources)
    if (const json* found = find_source(s.value, s.key)) return *found;
  return nullptr;
}

json first_present(const json& value, std::initializer_list<std::string_view> keys) {
  for (auto key : keys)
    if (const json* found = find_source(value, key)) return *found;
  return nullptr;
}

json map_list(const json* list, json (*map)(const json&)) {
  json out = json::array();
  if (!list || !list->is_array()) return out;
  for (const auto& element : *list) out.push_back(map(element));
  return out;
}

}  // namespace

json map_podcast_radio(const json& radio) {
  // {"rid": 7} gives both "id" and "rid" 7, while {"radioId": 7} gives "id" 7 and "rid" null,
  // since "radioId" is a source of "id" only.
  return json{{"id", first_present(radio, {"id", "rid", "radioId"})},
              {"rid", first_present(radio, {"id", "rid"})},
              {"name", first_present(radio, {"name", "radioName"})},
              {"cover", first_present(radio, {"picUrl", "coverUrl", "coverImgUrl"})},
              {"desc", first_present(radio, {"desc", "description"})},
              {"djName", first_present(radio, {"/dj/nickname", "djName"})},
              {"category", first_present(radio, {"category", "categoryName"})},
              {"programCount", first_present(radio, {"programCount", "programNum"})},
              {"subCount", first_present(radio, {"subCount", "subscriberCount"})}};
}

json map_podcast_program(const json& program) {
  // Either may be null; lookups in it then find nothing and the next source is tried.
  const json track = first_present(program, {"mainSong", "song"});
  const json radio = first_present(program, {"radio"});
  // Song id and programme id stay apart: {"id": 9, "mainSongId": 5} without a song object gives
  // "id" 5 and "programId" 9.
  return json{{"type", "podcast"},
              {"source", "podcast"},
              {"id", first_present({{track, "id"}, {program, "mainSongId"}})},
              {"programId", first_present(program, {"id", "programId"})},
              {"radioId", first_present(radio, {"id"})},
              {"name", first_present({{program, "name"}, {track, "name"}})},
              {"artist", first_present({{radio, "name"}, {program, "/dj/nickname"}})},
              {"album", first_present(radio, {"name"})},
              {"cover", first_present({{program, "coverUrl"}, {radio, "picUrl"}, {track, "/al/picUrl"}})},
              {"duration", first_present({{program, "duration"}, {track, "dt"}})},
              {"fee", first_present(track, {"fee"})},
              {"desc", first_present(program, {"description", "desc"})},
              {"createTime", first_present(program, {"createTime"})}};
}

json map_radios(const json* list) { return map_list(list, &map_podcast_radio); }
json map_programs(const json* list) { return map_list(list, &map_podcast_program); }

}  // namespace qb::server::podcasts
