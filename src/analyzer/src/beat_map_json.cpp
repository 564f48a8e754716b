// The beat map's JSON text. Members are written in key order, as the server's JSON writer
// orders them; numbers that are not integers in the shortest form that reads back the same.

#include <algorithm>
#include <charconv>
#include <cmath>

#include "quillbeat/analyzer/analyzer.hpp"

namespace qb::analyzer {

namespace {

// Checked after each array element, not inside it, so a piece can exceed this by the element that
// crossed it and the text before it. The 4096 spare bytes reserved in the buffer absorb that
// overshoot without a reallocation.
constexpr std::size_t kFlushAt = 60 * 1024;

// Collects text in one buffer and hands it to the sink in pieces. Text added after the last full
// piece stays in the buffer until flush() is called, so a writer must end with that call.
class Writer {
 public:
  explicit Writer(const JsonSink& sink) : sink_(sink) { buf_.reserve(kFlushAt + 4096); }

  void raw(std::string_view s) { buf_.append(s); }
  void number(double v) {
    // JSON has no spelling for NaN or infinity, so both become null.
    if (!std::isfinite(v)) {
      buf_.append("null");
      return;
    }
    char tmp[32];
    auto [end, ec] = std::to_chars(tmp, tmp + sizeof tmp, v);
    std::string_view text(tmp, static_cast<std::size_t>(end - tmp));
    buf_.append(text);
    // A double always reads as one: 1 is written 1.0.
    if (text.find_first_of(".e") == std::string_view::npos) buf_.append(".0");
  }
  // Two overloads cover counts above the signed range and negative values. An argument of another
  // integer type can be ambiguous between them, hence the casts at the calls.
  void integer(std::uint64_t v) {
    char tmp[24];
    auto [end, ec] = std::to_chars(tmp, tmp + sizeof tmp, v);
    buf_.append(tmp, end);
  }
  void integer(std::int64_t v) {
    char tmp[24];
    auto [end, ec] = std::to_chars(tmp, tmp + sizeof tmp, v);
    buf_.append(tmp, end);
  }
  bool maybe_flush() {
    if (buf_.size() < kFlushAt) return ok_;
    return flush();
  }
  bool flush() {
    // The first refusal sticks: ok_ stays false, the sink is not called again and later text is
    // dropped.
    if (ok_ && !buf_.empty()) ok_ = sink_(buf_);
    buf_.clear();
    return ok_;
  }

 private:
  // Held by reference, so the sink must outlive the writer.
  const JsonSink& sink_;
  std::string buf_;
  bool ok_ = true;
};

struct BeatValues {
  double strength, body, snap, mass, impact;
};

// Widens the strength to double first, so the products are computed and printed in double
// precision. A strength of 0.5 gives body 0.16, snap 0.06, mass 0.41 and impact 0.6; the impact is
// capped at 1.
BeatValues values_of(float s) {
  const double sd = static_cast<double>(s);
  return {sd, sd * 0.32, sd * 0.12, sd * 0.82, std::min(sd * 0.8 + 0.2, 1.0)};
}

// Beats 0, 4, 8 and so on are downbeats, counted from the start of the grid.
const char* combo_of(std::size_t k) { return k % 4 == 0 ? "downbeat" : "push"; }

// The keys are spelled out in sorted order, and to_json builds the same members separately, so a
// change to a beat's fields belongs in both places.
void write_beat(Writer& w, const BeatMap& map, std::size_t k) {
  const BeatValues v = values_of(map.strengths[k]);
  w.raw("{\"body\":");
  w.number(v.body);
  w.raw(",\"camera\":true,\"combo\":\"");
  w.raw(combo_of(k));
  w.raw("\",\"confidence\":0.72,\"dj\":true,\"grid\":true,\"impact\":");
  w.number(v.impact);
  w.raw(",\"index\":");
  w.integer(static_cast<std::uint64_t>(k));
  w.raw(",\"kickOnly\":true,\"low\":");
  w.number(v.strength);
  w.raw(",\"mass\":");
  w.number(v.mass);
  w.raw(",\"primary\":true,\"pulse\":true,\"server\":true,\"sharpness\":0.08,\"snap\":");
  w.number(v.snap);
  w.raw(",\"step\":");
  w.number(map.grid_step);
  w.raw(",\"strength\":");
  w.number(v.strength);
  w.raw(",\"time\":");
  w.number(map.times[k]);
  w.raw(",\"tone\":\"podcast-dj-quarn-grid\"}");
}

// A shorter form of the beat, without its index, step, mass and fixed flags apart from dj.
void write_pulse(Writer& w, const BeatMap& map, std::size_t k) {
  const BeatValues v = values_of(map.strengths[k]);
  w.raw("{\"body\":");
  w.number(v.body);
  w.raw(",\"combo\":\"");
  w.raw(combo_of(k));
  w.raw("\",\"dj\":true,\"impact\":");
  w.number(v.impact);
  w.raw(",\"low\":");
  w.number(v.strength);
  w.raw(",\"snap\":");
  w.number(v.snap);
  w.raw(",\"strength\":");
  w.number(v.strength);
  w.raw(",\"time\":");
  w.number(map.times[k]);
  w.raw("}");
}

// Calls each(k) to write one element and puts the commas between them; a count of 0 gives [].
// Returns false once the sink has refused a piece, which leaves the text cut off in the middle.
template <class Each>
bool write_array(Writer& w, std::size_t count, Each each) {
  w.raw("[");
  for (std::size_t k = 0; k < count; ++k) {
    if (k > 0) w.raw(",");
    each(k);
    if (!w.maybe_flush()) return false;
  }
  w.raw("]");
  return true;
}

}  // namespace

bool write_json(const BeatMap& map, const JsonSink& sink) {
  Writer w(sink);
  w.raw("{\"analyzedAt\":");
  w.integer(map.analyzed_at);
  // The empty map has no debug, decode, gridStep or sectionSteps members, so readers must check
  // for them.
  if (map.empty) {
    w.raw(",\"beats\":[],\"cameraBeats\":[],\"duration\":");
    w.number(map.duration);
    w.raw(",\"kicks\":[],\"pulseBeats\":[],\"tempoSource\":\"podcast-dj-quarn-empty\",\"visualBeatCount\":0}");
    return w.flush();
  }
  // The shorter length bounds every index into both vectors and is also the count reported at the
  // end.
  const std::size_t count = std::min(map.times.size(), map.strengths.size());
  w.raw(",\"beats\":");
  if (!write_array(w, count, [&](std::size_t k) { write_beat(w, map, k); })) return false;
  // The same beats are written a second time rather than kept as text, which costs time but no
  // memory.
  w.raw(",\"cameraBeats\":");
  if (!write_array(w, count, [&](std::size_t k) { write_beat(w, map, k); })) return false;
  w.raw(",\"debug\":{\"candidates\":");
  w.integer(map.candidates);
  w.raw(",\"hopSec\":");
  w.number(map.hop_seconds);
  w.raw(",\"step\":");
  w.number(map.grid_step);
  w.raw("},\"decode\":{\"decodedSamples\":");
  w.integer(map.decoded_samples);
  w.raw(",\"effectiveDurationSec\":");
  w.number(map.duration);
  w.raw(",\"frames\":");
  w.integer(map.frames);
  w.raw(",\"sampleRate\":");
  w.integer(static_cast<std::uint64_t>(map.sample_rate));
  w.raw("},\"duration\":");
  w.number(map.duration);
  w.raw(",\"gridStep\":");
  w.number(map.grid_step);
  w.raw(",\"kicks\":");
  if (!write_array(w, count, [&](std::size_t k) { w.number(map.times[k]); })) return false;
  w.raw(",\"pulseBeats\":");
  if (!write_array(w, count, [&](std::size_t k) { write_pulse(w, map, k); })) return false;
  w.raw(",\"sectionSteps\":[");
  w.number(map.grid_step);
  w.raw("],\"tempoSource\":\"podcast-dj-quarn-offline\",\"visualBeatCount\":");
  w.integer(static_cast<std::uint64_t>(count));
  w.raw("}");
  // Sends what is left below the flush size; for a short map this is the only call to the sink.
  return w.flush();
}

std::string to_json_text(const BeatMap& map) {
  std::string out;
  // This sink accepts everything, so the result of write_json needs no check.
  write_json(map, [&](std::string_view piece) {
    out.append(piece);
    return true;
  });
  return out;
}

namespace {

// Stores a real null for NaN and infinity, so the value matches the text form without relying on
// how it is later serialised.
nlohmann::json number_or_null(double v) { return std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(nullptr); }

}  // namespace

// Builds the whole tree in memory, unlike write_json. Members can be set in any order here because
// the library's default object type sorts its keys.
nlohmann::json to_json(const BeatMap& map) {
  using nlohmann::json;
  json out = json::object();
  out["analyzedAt"] = map.analyzed_at;
  out["duration"] = number_or_null(map.duration);
  out["kicks"] = json::array();
  out["beats"] = json::array();
  out["pulseBeats"] = json::array();
  // By now the arrays common to both forms exist and are empty; only the members particular to the
  // empty map are added.
  if (map.empty) {
    out["cameraBeats"] = json::array();
    out["tempoSource"] = "podcast-dj-quarn-empty";
    out["visualBeatCount"] = 0;
    return out;
  }
  const std::size_t count = std::min(map.times.size(), map.strengths.size());
  for (std::size_t k = 0; k < count; ++k) {
    // Shares values_of and combo_of with the text writer, so the derived numbers cannot drift
    // apart between the two forms.
    const BeatValues v = values_of(map.strengths[k]);
    const json time = number_or_null(map.times[k]);
    out["kicks"].push_back(time);
    out["beats"].push_back(json{{"time", time},
                                {"index", k},
                                {"strength", number_or_null(v.strength)},
                                {"low", number_or_null(v.strength)},
                                {"body", number_or_null(v.body)},
                                {"snap", number_or_null(v.snap)},
                                {"mass", number_or_null(v.mass)},
                                {"impact", number_or_null(v.impact)},
                                {"confidence", 0.72},
                                {"sharpness", 0.08},
                                {"step", number_or_null(map.grid_step)},
                                {"combo", combo_of(k)},
                                {"tone", "podcast-dj-quarn-grid"},
                                {"primary", true},
                                {"camera", true},
                                {"pulse", true},
                                {"dj", true},
                                {"grid", true},
                                {"kickOnly", true},
                                {"server", true}});
    out["pulseBeats"].push_back(json{{"time", time},
                                     {"strength", number_or_null(v.strength)},
                                     {"impact", number_or_null(v.impact)},
                                     {"combo", combo_of(k)},
                                     {"low", number_or_null(v.strength)},
                                     {"body", number_or_null(v.body)},
                                     {"snap", number_or_null(v.snap)},
                                     {"dj", true}});
  }
  // A deep copy, made after the loop so that it holds every beat; the tree then carries the full
  // beat objects twice.
  out["cameraBeats"] = out["beats"];
  out["gridStep"] = number_or_null(map.grid_step);
  out["sectionSteps"] = json::array({number_or_null(map.grid_step)});
  out["tempoSource"] = "podcast-dj-quarn-offline";
  out["visualBeatCount"] = count;
  out["debug"] = json{{"candidates", map.candidates}, {"hopSec", number_or_null(map.hop_seconds)},
                      {"step", number_or_null(map.grid_step)}};
  out["decode"] = json{{"decodedSamples", map.decoded_samples},
                       {"sampleRate", map.sample_rate},
                       {"frames", map.frames},
                       {"effectiveDurationSec", number_or_null(map.duration)}};
  return out;
}

}  // namespace qb::analyzer
