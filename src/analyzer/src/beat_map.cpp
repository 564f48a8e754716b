// The beat-map builder: onsets from the envelope, a fixed grid at their median spacing, a
// strength per beat read from the envelope; and the map's JSON in key order.

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>

#include "quillbeat/analyzer/analyzer.hpp"
#include "quillbeat/analyzer/beat_grid.hpp"

namespace qb::analyzer {

namespace {
// Whole number nearest to x, halves away from zero, as an unsigned count.
std::uint64_t nearest(double x) {
  const double r = std::round(x);
  if (!(r > 0)) return 0;
  if (r >= 1.8e19) return UINT64_MAX;
  return static_cast<std::uint64_t>(r);
}
}  // namespace

namespace grid {

std::uint64_t onset_window(double hop_seconds) { return std::max<std::uint64_t>(nearest(0.8 / hop_seconds), 8); }
std::uint64_t onset_spacing(double hop_seconds) { return std::max<std::uint64_t>(nearest(0.22 / hop_seconds), 2); }

std::vector<Onset> find_onsets(std::span<const float> e, double hop_seconds) {
  std::vector<Onset> onsets;
  const std::uint64_t n = e.size();
  const std::uint64_t w = onset_window(hop_seconds);
  const std::uint64_t spacing = onset_spacing(hop_seconds);
  if (n < 3 || w >= n - 2) return onsets;
  const float wf = static_cast<float>(w);
  std::uint64_t last = 0;
  for (std::uint64_t i = w; i <= n - 3; ++i) {
    // Window statistics from scratch, in single precision and index order.
    const float* win = e.data() + (i - w);
    float sum = 0;
    for (std::uint64_t j = 0; j < w; ++j) sum += win[j];
    const float mean = sum / wf;
    float var = 0;
    for (std::uint64_t j = 0; j < w; ++j) {
      const float d = win[j] - mean;
      var += d * d;
    }
    var /= wf;
    float onset = e[i] - 0.82f * e[i - 2];
    if (onset < 0) onset = 0;
    const float threshold = mean * 0.055f + std::sqrt(var) * 1.35f;
    if (!(onset > threshold) || !(e[i] >= e[i - 1]) || !(e[i] >= e[i + 1])) continue;
    if (i - last >= spacing) {
      onsets.push_back({i, onset});
      last = i;
    } else if (!onsets.empty() && onset > onsets.back().value) {
      onsets.back() = {i, onset};
      last = i;
    }
  }
  return onsets;
}

double fold_step(double step) {
  while (step < 0.34) step *= 2;
  while (step > 0.82) step /= 2;
  return step;
}

double grid_step(std::span<const Onset> onsets, double hop_seconds) {
  std::vector<double> intervals;
  for (std::size_t k = 1; k < onsets.size(); ++k) {
    const double gap = hop_seconds * static_cast<double>(onsets[k].index - onsets[k - 1].index);
    if (gap >= 0.25 && gap <= 1.2) intervals.push_back(gap);
  }
  if (intervals.empty()) return 0.5;
  std::sort(intervals.begin(), intervals.end());
  return fold_step(intervals[intervals.size() / 2]);
}

}  // namespace grid

namespace {

std::int64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

}  // namespace

BeatMap build_map(std::span<const float> envelope, std::uint32_t sample_rate, std::uint64_t decoded_frames,
                  double hop_seconds, double duration) {
  BeatMap map;
  map.duration = duration;
  map.analyzed_at = now_ms();
  const std::size_t n = envelope.size();
  if (n < 20 || !(hop_seconds > 0) || !std::isfinite(hop_seconds)) return map;

  map.empty = false;
  map.hop_seconds = hop_seconds;
  map.sample_rate = sample_rate;
  map.decoded_samples = decoded_frames;
  map.frames = n;

  const auto onsets = grid::find_onsets(envelope, hop_seconds);
  map.candidates = onsets.size();
  const double step = grid::grid_step(onsets, hop_seconds);
  map.grid_step = step;
  const double start = onsets.empty() ? 0.0 : hop_seconds * static_cast<double>(onsets.front().index);

  float peak = 0.0001f;
  for (float v : envelope)
    if (v > peak) peak = v;  // NaN never compares greater

  // The grid ends at the duration; a duration that is not finite ends it with the envelope,
  // so a bad length cannot make the grid endless.
  const double end = std::isfinite(duration) ? duration : hop_seconds * static_cast<double>(n);
  if (end > start) {
    const double expected = (end - start) / step + 2;
    if (expected > 0 && expected < 1e8) {
      map.times.reserve(static_cast<std::size_t>(expected));
      map.strengths.reserve(static_cast<std::size_t>(expected));
    }
  }
  for (double t = start; t < end; t += step) {
    std::uint64_t j = nearest(t / hop_seconds);
    if (j > n - 1) j = n - 1;
    float s = envelope[j] / peak;
    if (s < 0.12f) s = 0.12f;
    if (s > 1.0f) s = 1.0f;
    map.times.push_back(t);
    map.strengths.push_back(s);
  }
  return map;
}

}  // namespace qb::analyzer
