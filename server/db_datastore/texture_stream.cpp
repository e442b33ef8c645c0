#include "server/db_datastore/texture_stream.h"

#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "database/rows.h"
#include "database/statements.h"
#include "helpers/log/utf8.h"
#include "server/db_datastore/db_datastore.h"
#include "server/db_datastore/pooled_operation.h"
#include "server/db_datastore/query_support.h"
#include "server/db_datastore/text_file.h"

namespace tvk::datastore {
namespace {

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
  auto text = read_text_file(path);
  if (!text) {
    auto e = Error::make("Failed to read file: " + replace_invalid_utf8(path));
    e.causes.push_back(std::move(text).error().text);
    return DsResult<LithologyTexture>(unexpected(Report::from(std::move(e))));
  }
  return DsResult<LithologyTexture>(LithologyTexture{std::move(row.key), std::move(row.color), std::move(*text)});
}

class Readers;

// The rows of one stream and what became of them, shared by the stream and the readers: a reader
// may still hold it for a row it reads after the stream is gone.
class StreamRows final : public std::enable_shared_from_this<StreamRows> {
 public:
  StreamRows(std::vector<db::LithologyTextureRow> rows, std::string directory, std::size_t window,
             std::shared_ptr<TextureReadObserver> observer)
      : rows_(std::move(rows)),
        row_count_(rows_.size()),
        directory_(std::move(directory)),
        window_(std::max<std::size_t>(window, 1)),
        observer_(std::move(observer)),
        outcomes_(row_count_) {}

  // Offers the first rows to the readers.
  void start();
  // Drops what the readers have not taken or the consumer not received.
  void stop();
  std::optional<DsResult<LithologyTexture>> next(std::size_t still_held);
  // A reader's turn: takes the next row if there is room for it, offers the row after it to the
  // readers again, behind the streams already waiting, then reads the row's file.
  void read_one(Readers& readers);

 private:
  bool room() const { return taken_ - delivered_ + held_ < window_; }
  bool wants_reader() const { return !stopped_ && taken_ < row_count_ && room(); }
  // Queues this stream with the readers unless it waits there already or has nothing to take.
  void offer(Readers& readers);
  void count_room();

  std::mutex mutex_;
  std::condition_variable ready_;              // the consumer: the next row's outcome
  std::vector<db::LithologyTextureRow> rows_;  // guarded by mutex_; a row is handed to one reader only
  const std::size_t row_count_;
  const std::string directory_;
  const std::size_t window_;
  const std::shared_ptr<TextureReadObserver> observer_;  // may be null
  std::size_t taken_ = 0;                                // guarded by mutex_
  std::size_t delivered_ = 0;                            // guarded by mutex_
  std::size_t held_ = 0;                                 // guarded by mutex_; delivered items the consumer still holds
  bool stopped_ = false;                                 // guarded by mutex_
  bool queued_ = false;                                  // guarded by mutex_; waits with the readers for its next turn
  bool full_ = false;                                    // guarded by mutex_; told to the observer
  std::vector<std::optional<Outcome>> outcomes_;         // guarded by mutex_; set for rows read, not delivered
};

// The reader threads of the process. Streams wait for their turn first come first served; a
// reader takes one row of the first, which queues again at the end while it has room. The threads
// are started with the first stream and live as long as the process.
class Readers {
 public:
  static Readers& shared() {
    static Readers* readers = new Readers();  // never destroyed: its threads may run at exit
    return *readers;
  }

  // Under the stream's lock: streams lock before readers, never the other way round.
  void queue(std::shared_ptr<StreamRows> stream) {
    std::lock_guard lock(mutex_);
    waiting_.push_back(std::move(stream));
    work_.notify_one();
  }

 private:
  Readers() {
    for (std::size_t i = 0; i < kTextureReaders; ++i) std::thread([this] { run(); }).detach();
  }

  void run() {
    for (;;) {
      std::shared_ptr<StreamRows> stream;
      {
        std::unique_lock lock(mutex_);
        work_.wait(lock, [&] { return !waiting_.empty(); });
        stream = std::move(waiting_.front());
        waiting_.pop_front();
      }
      stream->read_one(*this);
    }
  }

  std::mutex mutex_;
  std::condition_variable work_;
  std::deque<std::shared_ptr<StreamRows>> waiting_;  // guarded by mutex_
};

// Tells the observer, if any, of a read around it.
class ReadWatch {
 public:
  explicit ReadWatch(TextureReadObserver* observer) : observer_(observer) {
    if (observer_) observer_->read_started();
  }
  ~ReadWatch() {
    if (observer_) observer_->read_done();
  }
  ReadWatch(const ReadWatch&) = delete;
  ReadWatch& operator=(const ReadWatch&) = delete;

 private:
  TextureReadObserver* const observer_;
};

void StreamRows::start() {
  std::lock_guard lock(mutex_);
  offer(Readers::shared());
}

void StreamRows::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  count_room();
  // A queued turn finds the stream stopped; the texts read and not delivered go now.
  std::vector<db::LithologyTextureRow>().swap(rows_);
  std::vector<std::optional<Outcome>>().swap(outcomes_);
}

std::optional<DsResult<LithologyTexture>> StreamRows::next(std::size_t still_held) {
  Readers& readers = Readers::shared();
  std::unique_lock lock(mutex_);
  // Below the window, so that a reader can always take the row awaited here.
  held_ = std::min(still_held, window_ - 1);
  count_room();
  offer(readers);
  while (delivered_ < row_count_) {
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
    offer(readers);
  }
  return std::nullopt;
}

void StreamRows::read_one(Readers& readers) {
  std::unique_lock lock(mutex_);
  queued_ = false;
  if (!wants_reader()) return;  // stopped, or its consumer has not made room since it queued
  const std::size_t row = taken_++;
  if (observer_) observer_->row_taken();
  count_room();
  offer(readers);
  db::LithologyTextureRow input = std::move(rows_[row]);
  lock.unlock();
  Outcome outcome;
  {
    const ReadWatch watch(observer_.get());
    outcome = texture_of(std::move(input), directory_);
  }
  lock.lock();
  if (stopped_) return;
  outcomes_[row] = std::move(outcome);
  if (row == delivered_) ready_.notify_one();
}

void StreamRows::offer(Readers& readers) {
  if (queued_ || !wants_reader()) return;
  queued_ = true;
  readers.queue(shared_from_this());
}

// Tells the observer whether the readers have room in the window as that changes; under mutex_.
void StreamRows::count_room() {
  const bool full = !stopped_ && taken_ < row_count_ && !room();
  if (full == full_) return;
  full_ = full;
  if (observer_) observer_->window_full(full);
}

class TextureFileStream final : public LithologyTextureStream {
 public:
  TextureFileStream(std::vector<db::LithologyTextureRow> rows, std::string directory, std::size_t window,
                    std::shared_ptr<TextureReadObserver> observer)
      : rows_(std::make_shared<StreamRows>(std::move(rows), std::move(directory), window, std::move(observer))) {
    rows_->start();
  }
  ~TextureFileStream() override { rows_->stop(); }

  std::optional<DsResult<LithologyTexture>> next(std::size_t still_held) override { return rows_->next(still_held); }

 private:
  const std::shared_ptr<StreamRows> rows_;
};

}  // namespace

std::unique_ptr<LithologyTextureStream> load_texture_files(std::vector<db::LithologyTextureRow> rows,
                                                           std::string texture_path, std::size_t window,
                                                           std::shared_ptr<TextureReadObserver> observer) {
  if (rows.empty()) return empty_texture_stream();
  return std::make_unique<TextureFileStream>(std::move(rows), std::move(texture_path), window, std::move(observer));
}

std::unique_ptr<LithologyTextureStream> empty_texture_stream() { return std::make_unique<EmptyStream>(); }

DsResult<std::unique_ptr<LithologyTextureStream>> DbDatastore::fetch_lithology_textures() const {
  if (!state_->texture_path) return empty_texture_stream();
  auto rows = run_on_pooled_connection(
      *state_->pool, [](db::DbConnection& c) -> DsResult<std::vector<db::LithologyTextureRow>> {
        auto loaded = db::load_rows(c, db::lithology_textures_statement(), db::decode_lithology_texture);
        if (!loaded) return sql_failure(std::move(loaded).error());
        return std::move(*loaded);
      });
  if (!rows) return unexpected(std::move(rows).error());
  return load_texture_files(std::move(*rows), *state_->texture_path, kTexturesInHand, texture_reads_);
}

}  // namespace tvk::datastore
