// libFuzzer's entry (clang builds with QB_FUZZ=ON only).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "json_readers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qb::fuzz::run_json_readers(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
