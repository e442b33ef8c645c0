// Texture files read ahead of the consumer: the kinds of files met, row order, the window.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "server/db_datastore/testing/texture_read_counts.h"
#include "server/db_datastore/texture_stream.h"

namespace tvk::datastore {
namespace {

namespace fs = std::filesystem;

class TextureFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tvk-textures-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  void write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  static db::LithologyTextureRow row(std::string key, std::optional<std::string> texture,
                                     std::optional<std::string> color = std::nullopt) {
    return db::LithologyTextureRow{std::move(key), std::move(texture), std::move(color)};
  }
  // Every element until the end: the key of an item, or "!" and the error's message and cause.
  static std::vector<std::string> drain(LithologyTextureStream& stream) {
    std::vector<std::string> out;
    while (auto element = stream.next()) {
      if (*element) {
        out.push_back((*element)->key + "=" + (*element)->texture.value_or("<none>"));
      } else {
        const auto& e = element->error().error;
        out.push_back("!" + e.message + " / " + (e.causes.empty() ? "" : e.causes.front()));
      }
    }
    return out;
  }

  fs::path dir_;
  // What the readers of the streams this test gives it to do.
  const std::shared_ptr<testing::TextureReadCounts> counts_ = std::make_shared<testing::TextureReadCounts>();
};

TEST_F(TextureFiles, EachKindOfRowInRowOrder) {
  write("a.txt", "texture a");
  write("bad.txt", std::string("\xff\xfe", 2));
  write("empty.txt", "");
  fs::create_directory(dir_ / "sub");
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  std::vector<db::LithologyTextureRow> rows;
  rows.push_back(row("a", "a.txt", "#fff"));
  rows.push_back(row("none", std::nullopt, "#000"));
  rows.push_back(row("blank", ""));
  rows.push_back(row("missing", "missing.txt"));
  rows.push_back(row("bad", "bad.txt"));
  rows.push_back(row("dir", "sub"));
  rows.push_back(row("fifo", "fifo"));         // would block a plain open
  rows.push_back(row("device", "/dev/zero"));  // absolute: replaces the directory; endless
  rows.push_back(row("empty", "empty.txt"));
  rows.push_back(row("a", "a.txt", "#eee"));  // the same key twice
  auto stream = load_texture_files(std::move(rows), dir_.string());
  const std::string d = dir_.string();
  EXPECT_THAT(drain(*stream),
              ::testing::ElementsAre("a=texture a", "none=<none>", "blank=<none>",
                                     "!Failed to read file: " + d +
                                         "/bad.txt / stream did not contain valid UTF-8: Utf8Error { valid_up_to: 0 }",
                                     "!Failed to read file: " + d + "/sub / Is a directory (os error 21)",
                                     "!Failed to read file: " + d + "/fifo / not a regular file",
                                     "!Failed to read file: /dev/zero / not a regular file", "empty=", "a=texture a"));
  EXPECT_FALSE(stream->next());  // stays ended
}

TEST_F(TextureFiles, ItemsKeepTheirFieldsAndTheirRowOrderAcrossTheWindow) {
  std::vector<db::LithologyTextureRow> rows;
  for (int i = 0; i < 250; ++i) {
    write(std::to_string(i), std::string(static_cast<std::size_t>(i), 'x'));
    rows.push_back(
        row("k" + std::to_string(i), std::to_string(i), i % 2 ? std::optional<std::string>("c") : std::nullopt));
  }
  for (std::size_t window : {1u, 7u, 100u}) {
    SCOPED_TRACE(window);
    auto stream = load_texture_files(rows, dir_.string(), window);
    for (int i = 0; i < 250; ++i) {
      auto element = stream->next();
      ASSERT_TRUE(element && *element);
      EXPECT_EQ((*element)->key, "k" + std::to_string(i));
      EXPECT_EQ((*element)->texture, std::string(static_cast<std::size_t>(i), 'x'));
      EXPECT_EQ((*element)->color.has_value(), i % 2 == 1);
    }
    EXPECT_FALSE(stream->next());
  }
}

TEST_F(TextureFiles, ItemsTheConsumerStillHoldsCountAgainstTheWindow) {
  std::vector<db::LithologyTextureRow> rows;
  for (int i = 0; i < 50; ++i) {
    write(std::to_string(i), "t");
    rows.push_back(row(std::to_string(i), std::to_string(i)));
  }
  std::size_t before = counts_->rows_taken();
  // Rows taken up once the window is full.
  auto taken_when_full = [&] {
    while (counts_->streams_without_room() == 0) std::this_thread::yield();
    return counts_->rows_taken() - before;
  };
  auto stream = load_texture_files(rows, dir_.string(), 10, counts_);
  struct Step {
    std::size_t still_held;
    std::size_t opened;  // rows delivered + the window less what is held
  } steps[] = {
      {0, 10},  // 1 delivered and held until the next call, 9 ahead
      {5, 10},  // 2 delivered, 6 held: no room for more
      {0, 12},  // 3 delivered, 1 held, 8 ahead
  };
  for (const Step& step : steps) {
    ASSERT_TRUE(stream->next(step.still_held));
    EXPECT_EQ(taken_when_full(), step.opened) << "holding " << step.still_held;
  }
  stream.reset();

  // Holding more than the window still lets the awaited row be read, and only that one. The
  // readers start with the stream, so the rows they read ahead are delivered first.
  before = counts_->rows_taken();
  stream = load_texture_files(std::move(rows), dir_.string(), 10, counts_);
  EXPECT_EQ(taken_when_full(), 10u);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(stream->next(100));
  EXPECT_EQ(taken_when_full(), 10u);  // the last delivered is held too: no room
  ASSERT_TRUE(stream->next(100));
  EXPECT_EQ(taken_when_full(), 11u);
}

TEST_F(TextureFiles, DroppingTheStreamEarlyStopsTheReaders) {
  std::vector<db::LithologyTextureRow> rows;
  for (int i = 0; i < 1000; ++i) rows.push_back(row(std::to_string(i), "/dev/null"));
  auto stream = load_texture_files(std::move(rows), dir_.string(), 10, counts_);
  ASSERT_TRUE(stream->next());
  stream.reset();  // the rows not taken yet are dropped
  // Once a later stream has had its turns, the dropped one has had its last: one delivered and
  // held, the window ahead of it, nothing after.
  EXPECT_THAT(drain(*load_texture_files({row("later", std::nullopt)}, dir_.string(), kTexturesInHand, counts_)),
              ::testing::SizeIs(1));
  EXPECT_LE(counts_->rows_taken(), 11u + 1u);
  EXPECT_THAT(drain(*load_texture_files({}, dir_.string())), ::testing::IsEmpty());
  EXPECT_THAT(drain(*empty_texture_stream()), ::testing::IsEmpty());
}

// Streams at once, each over the same files from a place of its own: each item is its row's.
class SharedReaders : public TextureFiles {
 protected:
  static constexpr int kFiles = 40;
  static std::string text_of(int file) {
    return std::to_string(file) + std::string(256 * 1024, static_cast<char>('a' + file % 26));
  }
  void SetUp() override {
    TextureFiles::SetUp();
    for (int i = 0; i < kFiles; ++i) write(std::to_string(i), text_of(i));
  }
  static std::vector<db::LithologyTextureRow> rows_from(int first, int count) {
    std::vector<db::LithologyTextureRow> rows;
    for (int i = first; i < first + count; ++i) rows.push_back(row(std::to_string(i), std::to_string(i % kFiles)));
    return rows;
  }
  // Whether the stream yields exactly the rows from `first` on, in order, each with its file's text.
  static bool yields_rows_from(LithologyTextureStream& stream, int first, int count) {
    for (int i = first; i < first + count; ++i) {
      auto element = stream.next();
      if (!element || !*element || (*element)->key != std::to_string(i) || (*element)->texture != text_of(i % kFiles)) {
        return false;
      }
    }
    return !stream.next();
  }
};

TEST_F(SharedReaders, ManyStreamsAtOnceReadOnTheSharedReadersOnlyAndEachKeepsItsRowOrder) {
  constexpr int kStreams = 12;
  constexpr int kRows = 60;
  std::vector<std::thread> consumers;
  std::vector<char> in_order(kStreams, false);
  for (int s = 0; s < kStreams; ++s) {
    consumers.emplace_back([&, s] {
      auto stream = load_texture_files(rows_from(s, kRows), dir_.string(), 10, counts_);
      in_order[static_cast<std::size_t>(s)] = yields_rows_from(*stream, s, kRows);
    });
  }
  for (auto& t : consumers) t.join();
  EXPECT_THAT(in_order, ::testing::Each(true));
  EXPECT_LE(counts_->most_reads_at_once(), kTextureReaders);
}

TEST_F(SharedReaders, StreamsWhoseConsumersStallKeepNoOtherStreamWaiting) {
  // More stalled streams than readers, each with its window full.
  constexpr std::size_t kStalled = kTextureReaders + 2;
  constexpr std::size_t kWindow = 3;
  std::vector<std::unique_ptr<LithologyTextureStream>> stalled;
  for (std::size_t i = 0; i < kStalled; ++i) {
    stalled.push_back(load_texture_files(rows_from(0, 50), dir_.string(), kWindow, counts_));
  }
  while (counts_->streams_without_room() < kStalled) std::this_thread::yield();

  // Read on a thread of its own, so that a starved stream fails the test instead of hanging it.
  auto done = std::make_shared<std::promise<bool>>();
  auto result = done->get_future();
  std::thread([done, dir = dir_.string(), counts = counts_] {
    auto other = load_texture_files(rows_from(7, 200), dir, kTexturesInHand, counts);
    done->set_value(yields_rows_from(*other, 7, 200));
  }).detach();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the other stream starved";
  EXPECT_TRUE(result.get());
  EXPECT_EQ(counts_->rows_taken(), kStalled * kWindow + 200);

  // Consumers that read at last get all their rows.
  for (auto& stream : stalled) EXPECT_TRUE(yields_rows_from(*stream, 0, 50));
}

}  // namespace
}  // namespace tvk::datastore
