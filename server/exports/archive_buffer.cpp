/*
 * Grows an archive at its end and then gives it up piece by piece. Appending is a loop of asking
 * for room and committing what was written; asking for room is the one step that makes or enlarges
 * a block, and it does so only after the budget has agreed. An offset finds its block by division
 * by the piece size, which works because a new block is started only once the one before has
 * reached that size and is full.
 */
#include "server/exports/archive_buffer.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <utility>

namespace tvk::exports {

namespace {

// A small archive should not cost a whole piece: the first block starts small and doubles up to
// the piece size (one copy of at most a piece); every later block is a piece from the start.
constexpr std::size_t kFirstBlockSize = 16 * 1024;

}  // namespace

// The shift divides by 2^20 and the mask keeps the remainder: 1,048,577 gives 1 + 1 = 2.
std::uint64_t piece_count(std::uint64_t length) { return (length >> 20) + ((length & 0xFFFFF) != 0 ? 1 : 0); }

// Needs at least one block, as the subtraction of 1 would wrap with none. With two blocks and a
// size_ of 1,048,586 the result is 10.
std::size_t ArchiveBuffer::used_in_last() const noexcept {
  return size_ - (static_cast<std::uint64_t>(blocks_.size()) - 1) * ZIP_CHUNK_SIZE;
}

bool ArchiveBuffer::append(std::string_view bytes) {
  while (!bytes.empty()) {
    auto space = free_space();
    if (space.empty()) return false;
    std::size_t n = std::min(space.size(), bytes.size());
    std::memcpy(space.data(), bytes.data(), n);
    commit(n);
    bytes.remove_prefix(n);
  }
  return true;
}

std::span<char> ArchiveBuffer::free_space() {
  const bool full = blocks_.empty() || used_in_last() == blocks_.back().size();
  if (full) {
    const std::size_t last = blocks_.empty() ? 0 : blocks_.back().size();
    const std::size_t block = last == 0               ? kFirstBlockSize
                              : last < ZIP_CHUNK_SIZE ? std::min(2 * last, ZIP_CHUNK_SIZE)
                                                      : ZIP_CHUNK_SIZE;
    // The lease is kept until the block is made; the allocator counts it from then on.
    const auto lease = budget_->take(block);
    if (!lease) {
      refused_ = block;
      return {};
    }
    if (last != 0 && last < ZIP_CHUNK_SIZE) {
      // The lease was for the whole new size, not the growth, because old and new memory can exist
      // together while the bytes are copied. Spans from an earlier free_space() are invalid after
      // this.
      blocks_.back().resize(block);
    } else {
      blocks_.emplace_back(block, '\0');
    }
  }
  std::string& last = blocks_.back();
  std::size_t used = used_in_last();
  return {last.data() + used, last.size() - used};
}

void ArchiveBuffer::commit(std::size_t n) {
  assert(!blocks_.empty() && used_in_last() + n <= blocks_.back().size());
  size_ += n;
}

void ArchiveBuffer::overwrite(std::uint64_t offset, std::string_view bytes) {
  assert(offset + bytes.size() <= size_);
  while (!bytes.empty()) {
    std::string& block = blocks_[offset / ZIP_CHUNK_SIZE];
    std::size_t at = offset % ZIP_CHUNK_SIZE;
    // Cuts the write at the block's end: 7 bytes at offset 1,048,573 go as 3 into this block and 4
    // into the next.
    std::size_t n = std::min(ZIP_CHUNK_SIZE - at, bytes.size());
    std::memcpy(block.data() + at, bytes.data(), n);
    bytes.remove_prefix(n);
    offset += n;
  }
}

void ArchiveBuffer::read(std::uint64_t offset, std::span<char> out) const {
  assert(offset + out.size() <= size_);
  while (!out.empty()) {
    const std::string& block = blocks_[offset / ZIP_CHUNK_SIZE];
    std::size_t at = offset % ZIP_CHUNK_SIZE;
    std::size_t n = std::min(ZIP_CHUNK_SIZE - at, out.size());
    std::memcpy(out.data(), block.data() + at, n);
    out = out.subspan(n);
    offset += n;
  }
}

std::string ArchiveBuffer::take_piece(std::uint64_t index) {
  assert(index < blocks_.size());
  std::string piece = std::move(blocks_[index]);
  // The slot stays in the list, so later indexes and used_in_last() still hold; only its memory
  // leaves with the piece.
  blocks_[index] = std::string();
  if (index + 1 == blocks_.size()) piece.resize(used_in_last());
  return piece;
}

std::string ArchiveBuffer::copy() const {
  std::string out;
  out.reserve(size_);
  for (std::size_t i = 0; i < blocks_.size(); ++i) {
    std::size_t n = i + 1 == blocks_.size() ? used_in_last() : ZIP_CHUNK_SIZE;
    out.append(blocks_[i], 0, n);
  }
  return out;
}

void ArchiveBuffer::release() {
  // The swap also frees the list's own storage, which clear() would keep.
  std::vector<std::string>().swap(blocks_);
  size_ = 0;
  refused_ = 0;
}

std::string ArchivePieces::next() {
  assert(!done());
  std::string piece = archive_.take_piece(next_++);
  // next_ has already moved on, so done() is true here exactly when the piece just taken was the
  // last.
  if (done()) archive_.release();
  return piece;
}

void ArchivePieces::release() {
  archive_.release();
  next_ = 0;
  count_ = 0;
}

}  // namespace tvk::exports
