/*
 * Feeds one arbitrary text to three JSON readers and aborts when one of them departs from
 * json::parse. The library's result decides whether the text is valid, and a depth count then
 * decides whether the readers should accept it. The settings reader is compared with a plain walk
 * over the parsed tree. Accepted values also go through the record decoders and reply mappers,
 * whose results are not checked: there the aim is to expose crashes and uncaught exceptions.
 */
#include "json_readers.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_reply.hpp"
#include "decode/strict_json.hpp"
#include "platform/netease/records.hpp"
#include "platform/tencent/records.hpp"
#include "podcasts/podcast_records.hpp"
#include "quillbeat/common/json_reader.hpp"
#include "songs/kugou_track.hpp"
#include "songs/netease_song.hpp"
#include "songs/qq_track.hpp"
#include "storage/settings_reader.hpp"

namespace qb::fuzz {
namespace {

using json = nlohmann::json;

// Aborting makes the fuzzer keep the input as a failure. Since this never returns, code after a
// check may rely on what was checked.
[[noreturn]] void disagree(const char* what, std::string_view input) {
  std::fprintf(stderr, "json readers disagree: %s (input of %zu bytes)\n", what, input.size());
  std::abort();
}

// How deeply a parsed value nests its containers (an empty one counts), walked without recursion.
std::size_t depth_of(const json& value) {
  std::size_t deepest = 0;
  // Each entry pairs a value with the number of containers around it. For {"a":[]} the object is
  // entered at 0 and gives 1, the array at 1 gives 2; a bare scalar gives 0.
  std::vector<std::pair<const json*, std::size_t>> todo{{&value, 0}};
  while (!todo.empty()) {
    // Copied out before the pop, which destroys the entry, and before new entries can move the
    // vector's storage.
    auto [v, d] = todo.back();
    todo.pop_back();
    if (!v->is_structured()) continue;
    deepest = std::max(deepest, d + 1);
    for (const auto& child : *v) todo.emplace_back(&child, d + 1);
  }
  return deepest;
}

// The settings a whole-document reading keeps (the route's rules, written the plain way).
server::SettingsText settings_by_tree(const json& doc, const server::SettingsLimits& limits) {
  server::SettingsText out;
  out.status = server::SettingsText::Status::Ok;
  // Valid JSON that is no object counts as read, with nothing kept, rather than as an error.
  if (!doc.is_object()) return out;
  if (auto v = doc.find("schemaVersion"); v != doc.end() && v->is_number_unsigned()) out.schema_version = v->get<std::uint64_t>();
  // A "settings" member of the wrong type yields no settings; the outer object is used only when
  // that name is absent.
  const json& source = doc.contains("settings") ? doc["settings"] : doc;
  if (!source.is_object()) return out;
  std::size_t visited = 0;
  // Skipped members use up the allowance too: with a maximum of 3 and a number among the first
  // three, two strings are kept, not three. This json type orders members by name, so "first"
  // means in key order, not in order of appearance.
  for (auto it = source.begin(); it != source.end() && visited < limits.max_members; ++it, ++visited) {
    if (it.key().size() > limits.max_key_bytes || !it->is_string()) continue;
    if (it->get_ref<const std::string&>().size() > limits.max_value_bytes) continue;
    out.settings[it.key()] = *it;
  }
  return out;
}

// The outcome is discarded, because a valid document need not fit the record; decoding must simply
// return either way.
template <class Record>
void decode_as(const music::decode::Value& tree) {
  (void)music::decode::decode_value(tree, music::decode::Type<Record>{});
}

// The mappers the routes run over a service's reply, over the value and each of its members.
void map_everything(const json& value) {
  const auto map_one = [](const json& v) {
    std::string sink;
    // Serialising each result walks all of it, so a broken value inside would surface here and not
    // pass unseen.
    sink += server::dump_compact(server::map_ncm_song(v));
    sink += server::dump_compact(server::map_kugou_track(v));
    if (auto kept = server::filter_kugou_track(v)) sink += server::dump_compact(*kept);
    sink += server::dump_compact(server::map_qq_playlist_track(v, "https://pic.invalid"));
    sink += server::dump_compact(server::podcasts::map_podcast_radio(v));
    sink += server::dump_compact(server::podcasts::map_podcast_program(v));
    sink += server::dump_compact(server::podcasts::map_radios(&v));
    sink += server::dump_compact(server::podcasts::map_programs(&v));
    sink += server::first_kugou_string(v, {"songname", "filename", "hash"});
    for (const auto& found : server::find_array(v, {"info", "list", "songs", "data"})) sink += found.type_name();
    if (v.is_array()) {
      for (auto& song : server::collect_ncm_songs(v.get<std::vector<json>>())) sink += server::dump_compact(song);
      for (auto& track : server::filter_mapped_kugou_tracks(v.get<std::vector<json>>())) sink += server::dump_compact(track);
    }
    (void)server::dump_pretty(server::merge_json(v, json{{"a", 1}}));
  };
  map_one(value);
  // Goes one level down, so that songs listed directly in an array, or under a member of an
  // object, also reach the mappers on their own.
  if (value.is_structured())
    for (const auto& member : value) map_one(member);
}

}  // namespace

void run_json_readers(std::string_view input) {
  const json reference = json::parse(input, nullptr, false);
  const bool valid = !reference.is_discarded();
  const std::size_t depth = valid ? depth_of(reference) : 0;
  // The limit is inclusive, and an invalid text counts as unreadable whatever its depth.
  const bool readable = valid && depth <= json_reader::kMaxDepth;

  // The server's reader: exactly what json::parse reads, up to the depth limit.
  const json_reader::Result ours = json_reader::read(input);
  if (ours.value.has_value() != readable) disagree("server reader accepts what json::parse does not, or refuses", input);
  // The reason is required only for valid texts; one that is both malformed and too deep may be
  // refused on either ground.
  if (valid && !readable && ours.failure != json_reader::Failure::TooDeep) disagree("too deep, but not said so", input);
  // Comparing the written form tells 1 from 1.0, which json's own equality treats as the same.
  if (readable && server::dump_compact(*ours.value) != server::dump_compact(reference)) disagree("server reader value", input);

  // The client library's strict decoder and its records.
  const auto tree = music::decode::parse(input);
  // This decoder is held to the same depth limit as the server's reader, so changing one limit
  // alone makes the two disagree here.
  if (tree.has_value() != readable) disagree("client library decoder", input);
  if (tree) {
    decode_as<music::netease::NSearchSongResponse>(*tree);
    decode_as<music::netease::NUrlResponse>(*tree);
    decode_as<music::netease::NLyricResponse>(*tree);
    decode_as<music::netease::NRecommendPlaylistResponse>(*tree);
    decode_as<music::netease::NToplistResponse>(*tree);
    decode_as<music::netease::NArtistDetailResponse>(*tree);
    decode_as<music::tencent::TSearchResponse>(*tree);
    decode_as<music::tencent::TUrlResponse>(*tree);
    decode_as<music::tencent::TLyricResponse>(*tree);
    decode_as<music::tencent::TRecommendSonglistResponse>(*tree);
    decode_as<music::tencent::TToplistResponse>(*tree);
  }

  // The settings reader: what reading the whole document keeps, with small limits so that the
  // first-names rule is met often.
  for (const server::SettingsLimits limits : {server::SettingsLimits{}, server::SettingsLimits{3, 2, 4}}) {
    const server::SettingsText read = server::read_settings_text(input, limits);
    if (!valid) {
      // For invalid text any status but Ok will do; the exact reason is not compared.
      if (read.status == server::SettingsText::Status::Ok) disagree("settings reader accepts what json::parse does not", input);
      continue;
    }
    if (!readable) {
      if (read.status != server::SettingsText::Status::TooDeep) disagree("settings reader depth", input);
      continue;
    }
    const server::SettingsText want = settings_by_tree(reference, limits);
    // Status, kept members and schema version must all match, under the default limits and again
    // under the tiny ones.
    if (read.status != want.status || read.settings != want.settings || read.schema_version != want.schema_version)
      disagree("settings reader keeps other members", input);
  }

  // The mappers see only values within the depth limit, as accepted by the server's reader.
  if (ours.value) map_everything(*ours.value);
}

}  // namespace qb::fuzz
