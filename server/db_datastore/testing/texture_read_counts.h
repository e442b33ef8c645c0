#pragma once
// What the texture readers have done with the rows of the streams this is given to, for tests that
// watch the window and the shared readers from outside a stream.

#include <atomic>
#include <cstddef>

#include "server/db_datastore/texture_stream.h"

namespace tvk::datastore::testing {

class TextureReadCounts final : public TextureReadObserver {
 public:
  // Rows taken up by readers so far (their files read or being read), and streams whose readers now
  // have no room in their window (both change together, under the stream's lock).
  std::size_t rows_taken() const { return rows_taken_.load(); }
  std::size_t streams_without_room() const { return without_room_.load(); }
  // The most rows read at the same time so far.
  std::size_t most_reads_at_once() const { return most_reads_.load(); }

  void row_taken() override { ++rows_taken_; }
  void window_full(bool full) override {
    if (full) {
      ++without_room_;
    } else {
      --without_room_;
    }
  }
  void read_started() override {
    const std::size_t now = ++reading_;
    std::size_t most = most_reads_.load();
    while (now > most && !most_reads_.compare_exchange_weak(most, now)) {
    }
  }
  void read_done() override { --reading_; }

 private:
  std::atomic<std::size_t> rows_taken_{0};
  std::atomic<std::size_t> without_room_{0};
  std::atomic<std::size_t> reading_{0};
  std::atomic<std::size_t> most_reads_{0};
};

}  // namespace tvk::datastore::testing
