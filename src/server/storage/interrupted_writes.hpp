#pragma once
// Start-up clean-up of the data folder: what writes cut short by a crash or a kill left behind.

#include <filesystem>
#include <vector>

namespace qb::server {

struct WrittenFiles {
  // Documents written as "<file>.tmp" renamed over "<file>" (cookie files, settings, backup).
  std::vector<std::filesystem::path> documents;
  std::filesystem::path assets_dir;   // temporary files and bytes no record names
  std::filesystem::path beatmap_dir;  // ".<key>.<random>.tmp"
  std::filesystem::path updates_dir;  // "*.part" downloads, one folder deep
};

// Removes those leftovers. Runs before the server takes requests: nothing is mid-write then.
void sweep_interrupted_writes(const WrittenFiles& files);

}  // namespace qb::server
