#pragma once
// Hands finished spans to an exporter in batches on a background thread of its own, so that the
// threads that finish spans never wait for the collector or the disk.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "core/error.h"
#include "helpers/telemetry/bounded_queue.h"
#include "helpers/telemetry/span_exporter.h"

namespace tvk::telemetry {

inline constexpr const char* kBatchThreadName = "OpenTelemetry.Traces.BatchProcessor";

// The bytes a finished span holds: its texts and the records that carry them. What the export
// queue counts against kMaxQueuedSpanBytes.
std::size_t span_bytes(const SpanData& span);

struct BatchConfig {
  std::size_t max_queue_size = 2048;
  std::chrono::milliseconds schedule_delay{5000};
  std::size_t max_export_batch_size = 512;
  std::chrono::milliseconds export_timeout{30000};

  // OTEL_BSP_MAX_QUEUE_SIZE, OTEL_BSP_SCHEDULE_DELAY, OTEL_BSP_MAX_EXPORT_BATCH_SIZE and
  // OTEL_BSP_EXPORT_TIMEOUT; an unset, unreadable or zero size keeps the default; the batch is
  // at most the queue.
  static BatchConfig from_env();
};

class BatchSpanProcessor {
 public:
  // Starts the thread; fails with "Failed to spawn thread" when it cannot be started.
  static Result<std::unique_ptr<BatchSpanProcessor>> start(std::unique_ptr<SpanExporter> exporter, BatchConfig config);
  // Stops the thread. Spans still queued are not exported.
  ~BatchSpanProcessor();
  BatchSpanProcessor(const BatchSpanProcessor&) = delete;
  BatchSpanProcessor& operator=(const BatchSpanProcessor&) = delete;

  // Queues a finished span; never waits. A full queue (in spans, or in bytes: kMaxQueuedSpanBytes)
  // drops the span and counts it.
  void on_end(SpanData span);
  // Exports everything queued before the call; waits at most `timeout`. True when done in time.
  bool force_flush(std::chrono::milliseconds timeout);

  std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }
  const BatchConfig& config() const { return config_; }

 private:
  BatchSpanProcessor(std::unique_ptr<SpanExporter> exporter, BatchConfig config);
  void run();
  void export_queued(bool everything);
  void wake();

  std::unique_ptr<SpanExporter> exporter_;
  BatchConfig config_;
  struct Queued {
    SpanData span;
    std::size_t bytes = 0;
  };
  BoundedQueue<Queued> queue_;
  std::atomic<std::size_t> queued_bytes_{0};
  std::atomic<std::uint64_t> dropped_{0};
  bool drop_reported_ = false;  // batch thread only

  std::mutex mutex_;
  std::condition_variable wake_cv_;
  std::condition_variable flushed_cv_;
  std::atomic<bool> wake_pending_{false};
  bool stop_ = false;                  // guarded by mutex_
  std::uint64_t flush_requested_ = 0;  // guarded by mutex_
  std::uint64_t flush_done_ = 0;       // guarded by mutex_
  std::thread thread_;
};

}  // namespace tvk::telemetry
