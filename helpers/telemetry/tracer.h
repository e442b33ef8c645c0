#pragma once
// The tracer: gives new spans their identity and sampling decision, and hands finished sampled
// spans to the batch processor.

#include <memory>
#include <string>

#include "helpers/telemetry/batch_span_processor.h"
#include "helpers/telemetry/resource.h"
#include "helpers/telemetry/sampler.h"
#include "helpers/telemetry/span_limits.h"

namespace tvk::telemetry {

class Tracer {
 public:
  Tracer(InstrumentationScope scope, Sampler sampler, SpanLimits limits, std::unique_ptr<BatchSpanProcessor> processor);

  // The context of a new span: the parent's trace (or a new one), a new span id, the sampled flag
  // from the sampler and the parent's trace state. `parent` may be null or invalid (a root span).
  SpanContext start_span(const SpanContext* parent) const;
  // Queues a finished span for export when it was sampled; never waits. Fills in the scope and
  // applies the span limits.
  void end_span(SpanData span) const;

  BatchSpanProcessor& processor() const { return *processor_; }
  const SpanLimits& limits() const { return limits_; }
  const InstrumentationScope& scope() const { return *scope_; }

 private:
  std::shared_ptr<const InstrumentationScope> scope_;
  Sampler sampler_;
  SpanLimits limits_;
  std::unique_ptr<BatchSpanProcessor> processor_;
};

}  // namespace tvk::telemetry
