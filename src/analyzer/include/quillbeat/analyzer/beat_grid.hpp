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

}  // namespace qb::analyzer::grid
