// Replays the fuzzer's regression inputs and seeds (every file of the folders given) through
// the readers; an ordinary test in every build, whatever the compiler.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "json_readers.hpp"

int main(int argc, char** argv) {
  int files = 0;
  for (int i = 1; i < argc; ++i) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(argv[i])) {
      if (!entry.is_regular_file() || entry.path().filename() == "README") continue;
      std::ifstream in(entry.path(), std::ios::binary);
      const std::string input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      std::printf("%s (%zu bytes)\n", entry.path().filename().c_str(), input.size());
      std::fflush(stdout);
      qb::fuzz::run_json_readers(input);
      ++files;
    }
  }
  std::printf("%d inputs read alike\n", files);
  return files > 0 ? 0 : 1;
}
