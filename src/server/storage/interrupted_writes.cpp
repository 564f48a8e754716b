/*
 * Deletes leftover files by name pattern, each folder with its own pattern and depth; one that
 * cannot be removed is passed over and the sweep goes on.
 */
#include "storage/interrupted_writes.hpp"

#include <system_error>

#include "storage/asset_store.hpp"

namespace qb::server {

namespace fs = std::filesystem;

namespace {

// Depth 0 covers the folder itself, 1 its direct subfolders too. Links are neither followed nor
// deleted, as the status is that of the link. Deleting waits until the walk is over, so it cannot
// disturb the iterator.
template <class Match>
void remove_matching(const fs::path& dir, int depth, const Match& match) {
  std::error_code ec;
  if (dir.empty() || !fs::is_directory(fs::symlink_status(dir, ec))) return;
  std::vector<fs::path> doomed, folders;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const auto status = it->symlink_status(ec);
    if (fs::is_directory(status)) {
      if (depth > 0) folders.push_back(it->path());
    } else if (fs::is_regular_file(status) && match(it->path().filename().native())) {
      doomed.push_back(it->path());
    }
  }
  for (const auto& file : doomed) fs::remove(file, ec);
  for (const auto& folder : folders) remove_matching(folder, depth - 1, match);
}

}  // namespace

void sweep_interrupted_writes(const WrittenFiles& files) {
  std::error_code ec;
  for (const auto& document : files.documents) {
    // Appended to the whole name: "user-settings.json" gives "user-settings.json.tmp", the name a
    // settings save writes.
    const fs::path temp = document.native() + ".tmp";
    if (fs::is_regular_file(fs::symlink_status(temp, ec))) fs::remove(temp, ec);
  }
  if (!files.assets_dir.empty()) sweep_user_assets(files.assets_dir);
  remove_matching(files.beatmap_dir, 0,
                  [](const std::string& name) { return name.starts_with('.') && name.ends_with(".tmp"); });
  remove_matching(files.updates_dir, 1, [](const std::string& name) { return name.ends_with(".part"); });
}

}  // namespace qb::server
