#pragma once
// The bytes of an archive in memory, kept in blocks of exactly one reply piece, so that the
// archive is never copied as it grows and each piece leaves it without a copy.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/memory_size.h"
#include "helpers/runtime/memory_budget.h"

namespace tvk::exports {

inline constexpr std::size_t ZIP_CHUNK_SIZE = 1'048'576;

// The number of pieces of an archive of `length` bytes: 0 for 0, otherwise length / 1 MiB
// rounded up.
std::uint64_t piece_count(std::uint64_t length);

class ArchiveBuffer {
 public:
  // Each block is weighed against `budget` before it is made.
  explicit ArchiveBuffer(runtime::MemoryBudget& budget) : budget_(&budget) {}
  ArchiveBuffer(ArchiveBuffer&&) noexcept = default;
  ArchiveBuffer& operator=(ArchiveBuffer&&) noexcept = default;

  std::uint64_t size() const noexcept { return size_; }
  // What the blocks hold in memory, room not yet written included (a block grows by doubling);
  // a piece taken out no longer counts. A block a piece: cheap enough to count when asked.
  std::size_t held_bytes() const { return heap_bytes_of(blocks_); }
  // False when the budget had no room for a block the bytes need (what is written of them stays).
  [[nodiscard]] bool append(std::string_view bytes);
  // Writable room at the end (at most to the end of the current block); `commit` then says how
  // much of it was written. Empty only when the budget had no room for the next block.
  std::span<char> free_space();
  // The size of the block the budget last refused.
  std::size_t refused_block() const noexcept { return refused_; }
  void commit(std::size_t n);
  // Overwrites bytes already written, starting at `offset`.
  void overwrite(std::uint64_t offset, std::string_view bytes);
  // Copies bytes already written, starting at `offset`, into `out` (as many as it holds).
  void read(std::uint64_t offset, std::span<char> out) const;

  // Moves piece `index` out of the buffer (it is empty in the buffer afterwards); every piece
  // but the last holds ZIP_CHUNK_SIZE bytes.
  std::string take_piece(std::uint64_t index);
  // A copy of every byte (for checks, not for sending).
  std::string copy() const;
  // Frees every block: the buffer is empty again.
  void release();

 private:
  std::size_t used_in_last() const noexcept;
  // Each block but the last is ZIP_CHUNK_SIZE long and full; the last is used up to size_.
  std::vector<std::string> blocks_;
  std::uint64_t size_ = 0;
  runtime::MemoryBudget* budget_;  // never null; a pointer so that the buffer moves
  std::size_t refused_ = 0;
};

// The finished archive and the next piece to send.
class ArchivePieces {
 public:
  explicit ArchivePieces(ArchiveBuffer archive) : archive_(std::move(archive)), count_(piece_count(archive_.size())) {}

  std::uint64_t count() const noexcept { return count_; }
  bool done() const noexcept { return next_ >= count_; }
  // The pieces not yet taken, as the archive holds them.
  std::size_t held_bytes() const { return archive_.held_bytes(); }
  // The next piece; the archive is released with the last one.
  std::string next();
  // Releases the pieces not yet taken: none are left.
  void release();

 private:
  ArchiveBuffer archive_;
  std::uint64_t next_ = 0;
  std::uint64_t count_ = 0;
};

}  // namespace tvk::exports
