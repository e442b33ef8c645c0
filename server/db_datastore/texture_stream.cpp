#include "server/db_datastore/texture_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "database/rows.h"
#include "database/statements.h"
#include "helpers/log/utf8.h"
#include "server/db_datastore/db_datastore.h"
#include "server/db_datastore/operation_frame.h"
#include "server/db_datastore/query_support.h"

namespace tvk::datastore {
namespace {

constexpr std::size_t kReaders = 4;

std::atomic<std::size_t> g_rows_taken{0};
std::atomic<std::size_t> g_streams_without_room{0};

std::string os_error_text(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

// Closes the descriptor on every way out.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

class EmptyStream final : public LithologyTextureStream {
 public:
  std::optional<DsResult<LithologyTexture>> next(std::size_t) override { return std::nullopt; }
};

// What became of one row: an item, or nothing (its file does not exist).
using Outcome = std::optional<DsResult<LithologyTexture>>;

Outcome texture_of(db::LithologyTextureRow row, const std::string& directory) {
  if (!row.texture || row.texture->empty()) {
    return DsResult<LithologyTexture>(LithologyTexture{std::move(row.key), std::move(row.color), std::nullopt});
  }
  // An absolute name replaces the directory.
  const auto path = (std::filesystem::path(directory) / *row.texture).string();
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  auto text = read_texture_file(path);
  if (!text) {
    auto e = Error::make("Failed to read file: " + replace_invalid_utf8(path));
    e.causes.push_back(std::move(text).error().message);
    return DsResult<LithologyTexture>(unexpected(Report::from(std::move(e))));
  }
  return DsResult<LithologyTexture>(LithologyTexture{std::move(row.key), std::move(row.color), std::move(*text)});
}

class TextureFileStream final : public LithologyTextureStream {
 public:
  TextureFileStream(std::vector<db::LithologyTextureRow> rows, std::string directory, std::size_t window)
      : rows_(std::move(rows)), directory_(std::move(directory)), window_(std::max<std::size_t>(window, 1)),
        outcomes_(rows_.size()) {
    const std::size_t readers = std::min(kReaders, std::min(window_, rows_.size()));
    readers_.reserve(readers);
    for (std::size_t i = 0; i < readers; ++i) readers_.emplace_back([this] { read_rows(); });
  }

  ~TextureFileStream() override {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
      count_room();
    }
    work_.notify_all();
    for (auto& t : readers_) t.join();
  }

  std::optional<DsResult<LithologyTexture>> next(std::size_t still_held) override {
    std::unique_lock lock(mutex_);
    // Below the window, so that a reader can always take the row awaited here.
    held_ = std::min(still_held, window_ - 1);
    count_room();
    work_.notify_all();
    while (delivered_ < rows_.size()) {
      ready_.wait(lock, [&] { return outcomes_[delivered_].has_value(); });
      Outcome outcome = std::move(*outcomes_[delivered_]);
      outcomes_[delivered_].reset();
      ++delivered_;
      if (outcome) {
        ++held_;  // the consumer holds it now; the room it had here stays taken
        count_room();
        return outcome;
      }
      count_room();
      work_.notify_all();
    }
    return std::nullopt;
  }

 private:
  bool room() const { return taken_ - delivered_ + held_ < window_; }

  // Keeps the process-wide count of streams without room up to date; under mutex_.
  void count_room() {
    const bool full = !stopped_ && taken_ < rows_.size() && !room();
    if (full == full_) return;
    full_ = full;
    if (full) {
      ++g_streams_without_room;
    } else {
      --g_streams_without_room;
    }
  }

  // A reader takes the next row while fewer than `window_` rows are in hand: being read, read and
  // waiting for an earlier row to be delivered, or delivered and still held by the consumer.
  void read_rows() {
    std::unique_lock lock(mutex_);
    for (;;) {
      work_.wait(lock, [&] { return stopped_ || taken_ == rows_.size() || room(); });
      if (stopped_ || taken_ == rows_.size()) return;
      const std::size_t row = taken_++;
      ++g_rows_taken;
      count_room();
      lock.unlock();
      Outcome outcome = texture_of(std::move(rows_[row]), directory_);
      lock.lock();
      outcomes_[row] = std::move(outcome);
      if (row == delivered_) ready_.notify_one();
    }
  }

  std::vector<db::LithologyTextureRow> rows_;  // a row is handed to one reader only
  const std::string directory_;
  const std::size_t window_;

  std::mutex mutex_;
  std::condition_variable work_;   // readers: a place in the window, or the end
  std::condition_variable ready_;  // the consumer: the next row's outcome
  std::size_t taken_ = 0;          // guarded by mutex_
  std::size_t delivered_ = 0;      // guarded by mutex_
  std::size_t held_ = 0;           // guarded by mutex_; delivered items the consumer still holds
  bool stopped_ = false;           // guarded by mutex_
  bool full_ = false;              // guarded by mutex_; counted in g_streams_without_room
  std::vector<std::optional<Outcome>> outcomes_;  // guarded by mutex_; set for rows read, not delivered
  std::vector<std::thread> readers_;
};

}  // namespace

std::unique_ptr<LithologyTextureStream> load_texture_files(std::vector<db::LithologyTextureRow> rows,
                                                           std::string texture_path, std::size_t window) {
  if (rows.empty()) return empty_texture_stream();
  return std::make_unique<TextureFileStream>(std::move(rows), std::move(texture_path), window);
}

std::unique_ptr<LithologyTextureStream> empty_texture_stream() { return std::make_unique<EmptyStream>(); }

TextureReadCounts texture_read_counts() { return {g_rows_taken.load(), g_streams_without_room.load()}; }

Result<std::string> read_texture_file(const std::string& path) {
  // Without O_NONBLOCK opening a FIFO would wait for a writer.
  Descriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
  if (file.fd < 0) return unexpected(Error::make(os_error_text(errno)));
  struct stat status {};
  if (::fstat(file.fd, &status) != 0) return unexpected(Error::make(os_error_text(errno)));
  if (S_ISDIR(status.st_mode)) return unexpected(Error::make(os_error_text(EISDIR)));
  if (!S_ISREG(status.st_mode)) return unexpected(Error::make("not a regular file"));
  std::string text;
  text.reserve(static_cast<std::size_t>(status.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(Error::make(os_error_text(errno)));
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  if (!is_valid_utf8(text)) return unexpected(Error::make("stream did not contain valid UTF-8"));
  return text;
}

DsResult<std::unique_ptr<LithologyTextureStream>> DbDatastore::fetch_lithology_textures() const {
  if (!state_->texture_path) return empty_texture_stream();
  auto rows = run_on_pooled_connection(
      *state_->pool, [](db::DbConnection& c) -> DsResult<std::vector<db::LithologyTextureRow>> {
        auto loaded = db::load_rows(c, db::lithology_textures_statement(), db::decode_lithology_texture);
        if (!loaded) return sql_failure(std::move(loaded).error());
        return std::move(*loaded);
      });
  if (!rows) return unexpected(std::move(rows).error());
  return load_texture_files(std::move(*rows), *state_->texture_path);
}

}  // namespace tvk::datastore
