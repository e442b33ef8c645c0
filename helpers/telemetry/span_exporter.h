#pragma once
// Where batches of finished spans go.

#include <chrono>
#include <span>

#include "core/error.h"
#include "helpers/telemetry/span_data.h"

namespace tvk::telemetry {

class SpanExporter {
 public:
  virtual ~SpanExporter() = default;
  // Sends one batch; must give up by `deadline`. Runs on the batch processor's thread only.
  virtual Result<void> export_batch(std::span<const SpanData> batch,
                                    std::chrono::steady_clock::time_point deadline) = 0;
};

}  // namespace tvk::telemetry
