#pragma once
// Where batches of finished spans go.

#include <chrono>
#include <cstddef>
#include <span>
#include <string>

#include "core/error.h"
#include "helpers/telemetry/span_data.h"

namespace tvk::telemetry {

// The most bytes of finished spans that wait for export (as `span_bytes` counts them).
inline constexpr std::size_t kMaxQueuedSpanBytes = std::size_t{16} << 20;

// An export's failure for the spans it left out because each alone is larger than its request
// or file may be.
inline Error spans_too_large(std::size_t count, std::size_t max_bytes) {
  return Error::make(std::to_string(count) + " spans left out: each is larger than one export may be (" +
                     std::to_string(max_bytes) + " bytes)");
}

class SpanExporter {
 public:
  virtual ~SpanExporter() = default;
  // Sends one batch; must give up by `deadline`. Runs on the batch processor's thread only.
  virtual Result<void> export_batch(std::span<const SpanData> batch,
                                    std::chrono::steady_clock::time_point deadline) = 0;
};

}  // namespace tvk::telemetry
