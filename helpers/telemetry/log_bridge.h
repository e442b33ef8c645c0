#pragma once
// The bridge from the logging facility to OpenTelemetry: a layer that turns each span of the
// log into an exported span, and `setup_telemetry`, which builds that layer from the telemetry
// option.

#include <memory>
#include <optional>
#include <string>

#include "core/error.h"
#include "helpers/log/subscriber.h"
#include "helpers/telemetry/tracer.h"

namespace tvk::telemetry {

// Each log span becomes a span of the tracer: its fields become attributes, except `otel.name`,
// `otel.kind` and `otel.status_code`, which set the exported name, kind and status; it carries
// its source location ("code.file.path", "code.module.name", "code.line.number"), the thread
// that opened it ("thread.id", "thread.name") and, when it closes, "busy_ns" and "idle_ns".
// Events inside a span become its events. The parent is the remote parent attached to the span,
// else the nearest enclosing span this layer records.
class OtelLayer final : public log::Layer {
 public:
  explicit OtelLayer(std::shared_ptr<Tracer> tracer) : tracer_(std::move(tracer)) {}

  // The subscriber gives this layer its filter.
  bool enabled(log::Level, std::string_view) const override { return true; }
  void on_new_span(log::SpanData& span, std::size_t slot) override;
  void on_enter(log::SpanData& span, std::size_t slot) override;
  void on_exit(log::SpanData& span, std::size_t slot) override;
  void on_close(log::SpanData& span, std::size_t slot) override;
  void on_event(const log::EventView& event, std::size_t slot) override;

  const Tracer& tracer() const { return *tracer_; }

 private:
  std::shared_ptr<Tracer> tracer_;
};

// The telemetry option ("otlp://host:port", "file://directory", or nothing) as the layer over its
// pipeline, or null for no telemetry; writes its notices to the standard error stream. An error
// stops start-up (see setup_tracer).
Result<std::shared_ptr<log::Layer>> setup_telemetry(std::optional<std::string> value, std::string service_name);

}  // namespace tvk::telemetry
