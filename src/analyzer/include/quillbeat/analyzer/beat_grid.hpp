#pragma once
// The steps of the beat-map builder, exposed for tests.

#include <cstdint>
#include <span>
#include <vector>

namespace qb::analyzer::grid {

struct Onset {
  std::uint64_t index = 0;  // envelope index
  float value = 0;
};

// Averaging window and minimum onset spacing, in envelope values, for a hop length.
std::uint64_t onset_window(double hop_seconds);
std::uint64_t onset_spacing(double hop_seconds);

std::vector<Onset> find_onsets(std::span<const float> envelope, double hop_seconds);
// Median of the usable intervals between neighbouring onsets, folded into 0.34..0.82 s;
// 0.5 s when no interval is usable.
double grid_step(std::span<const Onset> onsets, double hop_seconds);
double fold_step(double step);

// When the onset at envelope index `index` began, in seconds, finer than a hop: a quarter of
// a hop into its hop, moved back by the share of the rise that already showed in the hop before.
double onset_time(std::span<const float> envelope, std::uint64_t index, double hop_seconds);

// The beat grid through the onsets: its step (within 0.34..0.82 s) and the time of its first
// beat, the grid time nearest the first onset. The step starts from the median interval and
// is refined, with the phase, by a weighted least-squares line through the onsets that lie on
// the grid (over a span that doubles until it holds them all), so it is not bound to the hop
// and the grid stays on a steady beat for hours. No onsets: 0.5 s from 0; one: 0.5 s from it.
struct Grid {
  double step = 0.5;
  double start = 0;
};
Grid fit_grid(std::span<const Onset> onsets, std::span<const float> envelope, double hop_seconds);

}  // namespace qb::analyzer::grid
