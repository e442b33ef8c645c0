/*
 * Checks that appended bytes come back in pieces of the right number, size and content, that an
 * overwrite may cross a block end, and that growth stops at the block the budget cannot fit.
 * Contents are compared through copy() while the buffer still owns them, and through the joined
 * pieces once it has been moved into ArchivePieces.
 */
#include "server/exports/archive_buffer.h"

#include <gtest/gtest.h>

namespace tvk::exports {
namespace {

// The term i / 251 keeps the bytes from repeating every 256: byte 0 is 0 and byte 256 is 1. Bytes
// one piece apart differ by 81 or 82 (modulo 256), so swapped blocks would show. A shorter pattern
// is a prefix of a longer one.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + i / 251);
  return s;
}

TEST(PieceCount, RoundsUpToWholePieces) {
  // Lengths lie on both sides of piece ends; the last, 2^32, would give 0 instead of 4096 if it
  // were cut to 32 bits.
  struct Case {
    std::uint64_t length, pieces;
  } cases[] = {{0, 0},         {1, 1},         {22, 1},        {1'048'575, 1}, {1'048'576, 1},
               {1'048'577, 2}, {3'145'727, 3}, {3'145'728, 3}, {3'145'729, 4}, {0x1'0000'0000, 4096}};
  for (const auto& c : cases) EXPECT_EQ(piece_count(c.length), c.pieces) << c.length;
}

TEST(ArchivePieces, CutsTheBytesIntoPiecesOfOneMebibyteAndMovesThemOut) {
  struct Case {
    std::size_t length;
    std::vector<std::size_t> sizes;
  } cases[] = {
      {0, {}},
      {22, {22}},
      {1'048'576, {1'048'576}},
      {1'048'577, {1'048'576, 1}},
      {3'145'728, {1'048'576, 1'048'576, 1'048'576}},
  };
  for (const auto& c : cases) {
    std::string bytes = pattern(c.length);
    ArchiveBuffer buffer(runtime::unbounded_budget());
    // Appended in odd steps so that appends cross the block ends.
    for (std::size_t at = 0; at < bytes.size(); at += 300'007)
      ASSERT_TRUE(buffer.append(std::string_view(bytes).substr(at, 300'007)));
    ASSERT_EQ(buffer.size(), c.length);
    ASSERT_EQ(buffer.copy(), bytes);

    ArchivePieces pieces(std::move(buffer));
    EXPECT_EQ(pieces.count(), c.sizes.size());
    std::string joined;
    std::vector<std::size_t> sizes;
    // For length 0 the loop never runs, and both lists stay empty.
    while (!pieces.done()) {
      std::string piece = pieces.next();
      sizes.push_back(piece.size());
      joined += piece;
    }
    EXPECT_EQ(sizes, c.sizes) << c.length;
    EXPECT_EQ(joined, bytes) << c.length;
  }
}

TEST(ArchiveBuffer, OverwriteAcrossABlockEnd) {
  ArchiveBuffer buffer(runtime::unbounded_budget());
  ASSERT_TRUE(buffer.append(std::string(ZIP_CHUNK_SIZE + 10, 'a')));
  buffer.overwrite(ZIP_CHUNK_SIZE - 3, "0123456");
  std::string want(ZIP_CHUNK_SIZE + 10, 'a');
  want.replace(ZIP_CHUNK_SIZE - 3, 7, "0123456");
  EXPECT_EQ(buffer.copy(), want);
}

TEST(ArchiveBuffer, FreeSpaceTakenButUnusedAtABlockEndAddsNoPiece) {
  ArchiveBuffer buffer(runtime::unbounded_budget());
  ASSERT_TRUE(buffer.append(std::string(ZIP_CHUNK_SIZE, 'x')));
  // The first block is exactly full, so asking for room makes a second one. The count comes from
  // the bytes written, not from the blocks, and stays 1.
  EXPECT_EQ(buffer.free_space().size(), ZIP_CHUNK_SIZE);
  buffer.commit(0);
  ArchivePieces pieces(std::move(buffer));
  ASSERT_EQ(pieces.count(), 1u);
  EXPECT_EQ(pieces.next().size(), ZIP_CHUNK_SIZE);
  EXPECT_TRUE(pieces.done());
}

// Each block is weighed before it is made: the first of 16 KiB, each doubling up to a piece, then
// a piece each. The block that does not fit is refused and named; the bytes before it stay, and
// no room is held afterwards.
TEST(ArchiveBuffer, EachBlockTakesItsRoomFromTheBudgetBeforeItIsMade) {
  struct Case {
    std::size_t room;
    std::size_t held;     // the bytes written when the block was refused
    std::size_t refused;  // that block's size
  } cases[] = {
      {16 * 1024 - 1, 0, 16 * 1024},
      {16 * 1024, 16 * 1024, 32 * 1024},
      {ZIP_CHUNK_SIZE - 1, ZIP_CHUNK_SIZE / 2, ZIP_CHUNK_SIZE},
  };
  for (const auto& c : cases) {
    // The use reported stays at 100 whatever the buffer holds, so each block is weighed alone
    // against c.room. In the third case the sizes from 16 KiB to 512 KiB fit one by one and 1 MiB
    // does not, which leaves 524,288 bytes written.
    runtime::MemoryBudget budget(100 + c.room, [] { return std::size_t{100}; });
    ArchiveBuffer buffer(budget);
    EXPECT_FALSE(buffer.append(pattern(3 * ZIP_CHUNK_SIZE))) << c.room;
    EXPECT_EQ(buffer.size(), c.held) << c.room;
    EXPECT_EQ(buffer.refused_block(), c.refused) << c.room;
    EXPECT_EQ(buffer.copy(), pattern(c.held)) << c.room;
    EXPECT_TRUE(budget.take(c.room)) << c.room;
  }
  // Room for one piece is enough for three here, because each lease ends once its block is made.
  runtime::MemoryBudget budget(100 + ZIP_CHUNK_SIZE, [] { return std::size_t{100}; });
  ArchiveBuffer buffer(budget);
  EXPECT_TRUE(buffer.append(pattern(3 * ZIP_CHUNK_SIZE)));
  EXPECT_EQ(buffer.copy(), pattern(3 * ZIP_CHUNK_SIZE));
}

}  // namespace
}  // namespace tvk::exports
