/*
 * Spans get their identity here and are handed on when they finish, with no record kept in
 * between: the caller holds the context from start_span and brings it back in the SpanData it
 * gives to end_span.
 */
#include "helpers/telemetry/tracer.h"

#include "helpers/telemetry/ids.h"

namespace tvk::telemetry {

Tracer::Tracer(InstrumentationScope scope, Sampler sampler, SpanLimits limits,
               std::unique_ptr<BatchSpanProcessor> processor)
    : scope_(std::make_shared<const InstrumentationScope>(std::move(scope))),
      sampler_(sampler),
      limits_(limits),
      processor_(std::move(processor)) {}

SpanContext Tracer::start_span(const SpanContext* parent) const {
  const bool has_parent = parent != nullptr && parent->is_valid();
  SpanContext ctx;
  ctx.trace_id = has_parent ? parent->trace_id : new_trace_id();
  ctx.span_id = new_span_id();
  if (has_parent) ctx.trace_state = parent->trace_state;
  // The trace id must be set first, because the sampler takes it as input.
  if (sampler_.should_sample(has_parent ? parent : nullptr, ctx.trace_id)) ctx.trace_flags = kSampledFlag;
  return ctx;
}

void Tracer::end_span(SpanData span) const {
  if (!span.context.sampled()) return;
  span.scope = scope_;
  limits_.apply(span);
  processor_->on_end(std::move(span));
}

}  // namespace tvk::telemetry
