/*
 * Queues finished spans and exports them in batches from one background thread. on_end() counts a
 * span's bytes and pushes it, or drops it when the queue or the byte limit is full. run() sleeps
 * until the timer, a full batch, a flush or the stop, then exports with the mutex released. The
 * mutex guards the stop flag and the flush tickets; the byte count, drop count and pending wake-up
 * are atomics.
 */
#include "helpers/telemetry/batch_span_processor.h"

#include <pthread.h>

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

#include "helpers/log/log.h"
#include "helpers/telemetry/env.h"

namespace tvk::telemetry {

namespace {

constexpr std::string_view kTarget = "opentelemetry_sdk";

std::size_t size_from_env(const char* name, std::size_t fallback) {
  auto v = env_unsigned(name);
  return v && *v > 0 ? static_cast<std::size_t>(*v) : fallback;
}

std::chrono::milliseconds millis_from_env(const char* name, std::chrono::milliseconds fallback) {
  auto v = env_unsigned(name);
  // Zero is accepted here, unlike for the sizes. The cap of 2^40 ms is about 1.1e18 ns, which
  // still fits a signed 64-bit count of nanoseconds (about 9.2e18).
  return v ? std::chrono::milliseconds(static_cast<std::int64_t>(std::min<std::uint64_t>(*v, 1ULL << 40))) : fallback;
}

void name_this_thread() {
  // Linux keeps at most 15 characters of a thread name.
  std::string name(kBatchThreadName);
  name.resize(std::min<std::size_t>(name.size(), 15));
  pthread_setname_np(pthread_self(), name.c_str());
}

std::size_t attributes_bytes(const Attributes& attributes) {
  std::size_t n = attributes.size() * sizeof(Attribute);
  for (const auto& a : attributes) {
    n += a.key.size();
    if (const auto* text = std::get_if<std::string>(&a.value)) n += text->size();
  }
  return n;
}

}  // namespace

std::size_t span_bytes(const SpanData& span) {
  std::size_t n = sizeof(SpanData) + span.name.size() + span.context.trace_state.size() + span.status.message.size() +
                  attributes_bytes(span.attributes);
  for (const auto& e : span.events) n += sizeof(SpanEvent) + e.name.size() + attributes_bytes(e.attributes);
  for (const auto& l : span.links)
    n += sizeof(SpanLink) + l.context.trace_state.size() + attributes_bytes(l.attributes);
  return n;
}

BatchConfig BatchConfig::from_env() {
  BatchConfig c;
  c.max_queue_size = size_from_env("OTEL_BSP_MAX_QUEUE_SIZE", c.max_queue_size);
  c.schedule_delay = millis_from_env("OTEL_BSP_SCHEDULE_DELAY", c.schedule_delay);
  c.max_export_batch_size = size_from_env("OTEL_BSP_MAX_EXPORT_BATCH_SIZE", c.max_export_batch_size);
  c.export_timeout = millis_from_env("OTEL_BSP_EXPORT_TIMEOUT", c.export_timeout);
  c.max_export_batch_size = std::min(c.max_export_batch_size, c.max_queue_size);
  return c;
}

BatchSpanProcessor::BatchSpanProcessor(std::unique_ptr<SpanExporter> exporter, BatchConfig config)
    : exporter_(std::move(exporter)), config_(config), queue_(std::max<std::size_t>(config.max_queue_size, 1)) {
  // At least 1, since a batch of 0 would pop nothing, and at most the capacity, since a larger
  // batch could never fill.
  config_.max_export_batch_size = std::clamp<std::size_t>(config_.max_export_batch_size, 1, queue_.capacity());
}

Result<std::unique_ptr<BatchSpanProcessor>> BatchSpanProcessor::start(std::unique_ptr<SpanExporter> exporter,
                                                                      BatchConfig config) {
  std::unique_ptr<BatchSpanProcessor> p(new BatchSpanProcessor(std::move(exporter), config));
  try {
    p->thread_ = std::thread([raw = p.get()] { raw->run(); });
  } catch (const std::system_error& e) {
    return unexpected(Error::make(std::string("Failed to spawn thread: ") + e.what()));
  }
  return p;
}

BatchSpanProcessor::~BatchSpanProcessor() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void BatchSpanProcessor::on_end(SpanData span) {
  Queued queued{std::move(span), 0};
  queued.bytes = span_bytes(queued.span);
  // The bytes are taken before the push, so that producers racing for the last bytes cannot all
  // get in; the bytes of a span that stays out are given back.
  const std::size_t before = queued_bytes_.fetch_add(queued.bytes, std::memory_order_relaxed);
  // Racing producers can take the count past the limit for a moment; the min keeps the subtraction
  // from wrapping. With a limit of 100 and 120 counted, the room is 0 and the span is dropped.
  if (queued.bytes > kMaxQueuedSpanBytes - std::min(before, kMaxQueuedSpanBytes) || !queue_.try_push(queued)) {
    queued_bytes_.fetch_sub(queued.bytes, std::memory_order_relaxed);
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  // A full batch is exported at once; the lock is taken only for that wake-up, once per batch.
  if (queue_.size() >= config_.max_export_batch_size && !wake_pending_.exchange(true, std::memory_order_acq_rel))
    wake();
}

// The worker holds the mutex from testing its condition until it sleeps, so passing through the
// mutex first keeps the notification from falling between the two and being lost.
void BatchSpanProcessor::wake() {
  { std::lock_guard lock(mutex_); }
  wake_cv_.notify_one();
}

// True means that an export pass begun after this request has ended, not that the exporter took
// the spans: its failures are only logged.
bool BatchSpanProcessor::force_flush(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  const std::uint64_t ticket = ++flush_requested_;
  wake_cv_.notify_one();
  return flushed_cv_.wait_for(lock, timeout, [&] { return flush_done_ >= ticket || stop_; }) && flush_done_ >= ticket;
}

void BatchSpanProcessor::run() {
  name_this_thread();
  auto next_export = std::chrono::steady_clock::now() + config_.schedule_delay;
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_cv_.wait_until(lock, next_export, [&] {
      return stop_ || flush_requested_ > flush_done_ || wake_pending_.load(std::memory_order_acquire) ||
             queue_.size() >= config_.max_export_batch_size;
    });
    // The stop comes before other work: spans still queued are not exported, so flush before
    // destroying.
    if (stop_) return;
    // One pass serves the requests made so far: with 1 done and 3 requested, it completes 2 and 3.
    // A request made during the export gets 4 and waits for the next pass.
    const std::uint64_t flush_ticket = flush_requested_;
    const bool flushing = flush_ticket > flush_done_;
    const bool timer = std::chrono::steady_clock::now() >= next_export;
    // Cleared before the export, so that a batch filling up meanwhile can set it again.
    wake_pending_.store(false, std::memory_order_release);
    lock.unlock();
    // On the timer or a flush everything queued goes out; on a full batch only full batches.
    export_queued(flushing || timer);
    lock.lock();
    // A pass for a full batch leaves the deadline alone, so a steady stream of them cannot put off
    // the spans left over.
    if (timer || flushing) next_export = std::chrono::steady_clock::now() + config_.schedule_delay;
    if (flushing) {
      flush_done_ = flush_ticket;
      flushed_cv_.notify_all();
    }
  }
}

void BatchSpanProcessor::export_queued(bool everything) {
  if (!drop_reported_ && dropped() > 0) {
    drop_reported_ = true;
    log::event(log::Level::Warn, kTarget,
               "span export queue is full: finished spans are dropped; further drops are only counted",
               {{"max_queue_size", static_cast<std::uint64_t>(config_.max_queue_size)},
                {"max_queue_bytes", static_cast<std::uint64_t>(kMaxQueuedSpanBytes)}});
  }
  std::vector<SpanData> batch;
  batch.reserve(config_.max_export_batch_size);
  for (;;) {
    // With batches of 512 and 1300 spans queued, two batches go out and 276 spans wait for the
    // timer, a flush or more spans.
    if (!everything && queue_.size() < config_.max_export_batch_size) return;
    batch.clear();
    while (batch.size() < config_.max_export_batch_size) {
      auto queued = queue_.try_pop();
      if (!queued) break;
      queued_bytes_.fetch_sub(queued->bytes, std::memory_order_relaxed);
      batch.push_back(std::move(queued->span));
    }
    if (batch.empty()) return;
    auto result = exporter_->export_batch(batch, std::chrono::steady_clock::now() + config_.export_timeout);
    if (!result)
      log::event(log::Level::Error, kTarget, "span export failed",
                 {{"error", result.error().message}, {"spans", static_cast<std::uint64_t>(batch.size())}});
  }
}

}  // namespace tvk::telemetry
