// The beat-map builder: onsets from the envelope, a fixed grid fitted through them (step and
// phase finer than the hop), a strength per beat read from the envelope.

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <numbers>
#include <optional>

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

namespace {

// Seconds between neighbouring onsets, those from 0.25 to 1.2 s, sorted.
std::vector<double> usable_intervals(std::span<const Onset> onsets, double hop_seconds) {
  std::vector<double> intervals;
  for (std::size_t k = 1; k < onsets.size(); ++k) {
    const double gap = hop_seconds * static_cast<double>(onsets[k].index - onsets[k - 1].index);
    if (gap >= 0.25 && gap <= 1.2) intervals.push_back(gap);
  }
  std::sort(intervals.begin(), intervals.end());
  return intervals;
}

}  // namespace

double grid_step(std::span<const Onset> onsets, double hop_seconds) {
  const auto intervals = usable_intervals(onsets, hop_seconds);
  return intervals.empty() ? 0.5 : fold_step(intervals[intervals.size() / 2]);
}

double onset_time(std::span<const float> e, std::uint64_t index, double hop_seconds) {
  double back = 0;
  if (index >= 2 && index < e.size()) {
    const double base = double(e[index - 2]) * e[index - 2];
    const double rise_before = double(e[index - 1]) * e[index - 1] - base;
    const double rise_here = double(e[index]) * e[index] - base;
    if (rise_before > 0 && rise_here > 0) back = std::min(1.0, rise_before / rise_here);
  }
  // A rise seen whole in one hop began somewhere in its first part: a quarter of a hop in.
  return hop_seconds * (static_cast<double>(index) + 0.25 - back);
}

namespace {

// The median interval in hops is only as fine as a hop (22 hops = 0.5108 s for a 0.5 s beat);
// the mean of the intervals within a hop and a half of it is not, as neighbouring onsets fall
// on either side of hop boundaries. Folded as the median is.
double refined_median_step(std::span<const Onset> onsets, double hop_seconds) {
  const auto intervals = usable_intervals(onsets, hop_seconds);
  if (intervals.empty()) return 0.5;
  const double median = intervals[intervals.size() / 2];
  double sum = 0;
  std::size_t count = 0;
  for (double gap : intervals) {
    if (std::abs(gap - median) <= 1.5 * hop_seconds) {
      sum += gap;
      ++count;
    }
  }
  return sum / static_cast<double>(count) * (fold_step(median) / median);
}

struct Line {
  double start, step;
};

// Weighted least squares of time = start + step × k over the onsets at most `until` seconds
// that lie within a fifth of a step of the grid; nothing when too few do.
std::optional<Line> fit_line(std::span<const double> times, std::span<const double> weights, Line grid,
                             double until) {
  double sw = 0, sk = 0, st = 0, skk = 0, skt = 0;
  std::size_t used = 0;
  double first_k = 0, last_k = 0;
  for (std::size_t j = 0; j < times.size() && times[j] <= until; ++j) {
    const double k = std::round((times[j] - grid.start) / grid.step);
    if (std::abs(times[j] - (grid.start + k * grid.step)) > 0.2 * grid.step) continue;
    const double w = weights[j];
    sw += w;
    sk += w * k;
    st += w * times[j];
    skk += w * k * k;
    skt += w * k * times[j];
    if (used++ == 0) first_k = k;
    last_k = k;
  }
  const double det = sw * skk - sk * sk;
  if (used < 4 || last_k == first_k || !(det > 0)) return std::nullopt;
  const double step = (sw * skt - sk * st) / det;
  return Line{(st - step * sk) / sw, step};
}

}  // namespace

Grid fit_grid(std::span<const Onset> onsets, std::span<const float> e, double hop_seconds) {
  Grid grid;
  if (onsets.empty()) return grid;
  std::vector<double> times(onsets.size()), weights(onsets.size());
  for (std::size_t j = 0; j < onsets.size(); ++j) {
    times[j] = onset_time(e, onsets[j].index, hop_seconds);
    weights[j] = std::max(1e-6, static_cast<double>(onsets[j].value));
  }
  grid.start = times.front();
  if (onsets.size() < 2) return grid;
  const double coarse = refined_median_step(onsets, hop_seconds);

  // Phase: the onsets' weighted mean position within the beat over the first 16 beats, so
  // the grid sits on the strong onsets rather than on whichever came first.
  Line line{times.front(), coarse};
  double c = 0, s = 0;
  for (std::size_t j = 0; j < times.size() && times[j] <= times.front() + 16 * coarse; ++j) {
    const double angle = 2 * std::numbers::pi * (times[j] - times.front()) / coarse;
    c += weights[j] * std::cos(angle);
    s += weights[j] * std::sin(angle);
  }
  if (c != 0 || s != 0) line.start += coarse * std::atan2(s, c) / (2 * std::numbers::pi);

  // Step and phase together over a span that doubles: each fit is good enough that the next,
  // twice as long, still finds every beat within its gate. The step stays near the median's.
  for (double span = 16 * coarse;; span *= 2) {
    const bool whole = times.front() + span >= times.back();
    for (int pass = 0; pass < (whole ? 3 : 1); ++pass) {
      auto fitted = fit_line(times, weights, line, times.front() + span);
      if (fitted && std::abs(fitted->step - coarse) <= 0.1 * coarse) line = *fitted;
    }
    if (whole) break;
  }
  // Within the step's range; a doubling or halving keeps the grid on the beat.
  grid.step = fold_step(line.step);
  const double first = std::round((times.front() - line.start) / grid.step);
  grid.start = line.start + first * grid.step;
  if (grid.start < 0) grid.start += grid.step * std::ceil(-grid.start / grid.step);
  return grid;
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
  const grid::Grid fitted = grid::fit_grid(onsets, envelope, hop_seconds);
  const double step = fitted.step;
  map.grid_step = step;
  const double start = fitted.start;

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
  // Each time from the start (not summed step by step), so an hour's grid keeps its step.
  for (std::uint64_t k = 0;; ++k) {
    const double t = start + static_cast<double>(k) * step;
    if (!(t < end)) break;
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
