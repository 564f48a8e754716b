/*
 * Keeps an encoded file as a list of blocks beside a sorted list of their start offsets, and
 * copies ranges out by searching those offsets. Both lists grow together, so one index serves
 * both. Appending fills the last block before opening another.
 */
#include <algorithm>
#include <cstring>

#include "quillbeat/analyzer/analyzer.hpp"

namespace qb::analyzer {

AudioBytes::AudioBytes(std::string bytes) {
  if (bytes.empty()) return;
  size_ = bytes.size();
  starts_.push_back(0);
  blocks_.push_back(std::move(bytes));
}

void AudioBytes::append(std::string_view bytes) {
  while (!bytes.empty()) {
    // A block taken over by the constructor is not extended; the next append opens a new one.
    if (!last_is_growable_ || blocks_.back().size() == kBlockSize) {
      starts_.push_back(size_);
      blocks_.emplace_back().reserve(kBlockSize);
      last_is_growable_ = true;
    }
    std::string& block = blocks_.back();
    const std::size_t take = std::min(bytes.size(), kBlockSize - block.size());
    block.append(bytes.data(), take);
    bytes.remove_prefix(take);
    size_ += take;
  }
}

std::size_t AudioBytes::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
  if (offset >= size_ || out.empty()) return 0;
  // The block holding `offset`: the last one starting at or before it.
  auto it = std::upper_bound(starts_.begin(), starts_.end(), offset);
  std::size_t b = static_cast<std::size_t>(it - starts_.begin()) - 1;
  std::size_t done = 0;
  while (done < out.size() && b < blocks_.size()) {
    const std::string& block = blocks_[b];
    const std::uint64_t within = offset + done - starts_[b];
    if (within >= block.size()) {
      ++b;
      continue;
    }
    const std::size_t take = std::min<std::uint64_t>(out.size() - done, block.size() - within);
    std::memcpy(out.data() + done, block.data() + within, take);
    done += take;
    // A read may cross blocks: 10 bytes from offset 1048570 take 6 from a full first block, then 4
    // from the next.
    ++b;
  }
  return done;
}

}  // namespace qb::analyzer
