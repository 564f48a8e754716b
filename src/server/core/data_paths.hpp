#pragma once
// Where the server keeps its files inside the data folder: named once, held once by ApiState.

#include <filesystem>

namespace qb::server {

struct DataPaths {
  std::filesystem::path netease_cookie_path;
  std::filesystem::path qq_cookie_path;
  std::filesystem::path kugou_cookie_path;
  std::filesystem::path user_settings_path;
  std::filesystem::path user_assets_dir;
  std::filesystem::path beatmap_dir;
  std::filesystem::path updates_dir;

  static DataPaths in(const std::filesystem::path& data_dir);
};

}  // namespace qb::server
