#pragma once
// The process-wide log subscriber: a span registry and an ordered list of layers, each with its
// own filter. The console layer writes lines; the telemetry export plugs in as another layer.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/error.h"
#include "helpers/log/log.h"
#include "helpers/log/trace_context.h"

namespace tvk::log {

inline constexpr std::size_t kMaxLayers = 8;

// One open span in the registry. Layers read it; its fields change only through Span::record.
struct SpanData {
  std::uint64_t id = 0;  // unique within the process, never 0
  Level level = Level::Info;
  std::string target;
  std::string name;
  std::source_location location;
  std::shared_ptr<SpanData> parent;           // the enclosing span when this one was opened
  std::uint32_t layer_mask = 0;               // bit i: layer i enabled this span
  std::optional<TraceContext> remote_parent;  // a caller's trace context (request spans)
  std::chrono::system_clock::time_point opened_at;
  std::thread::id thread;  // the thread that opened it

  mutable std::mutex mutex;  // guards fields and extensions
  Fields fields;
  // Per-layer state, slot i belongs to layer i.
  std::array<std::shared_ptr<void>, kMaxLayers> extensions;

  bool enabled_for(std::size_t slot) const noexcept { return (layer_mask >> slot) & 1u; }
};

struct EventView {
  Level level;
  std::string_view target;
  std::string_view message;
  const Fields& fields;
  std::source_location location;
  const SpanData* span;  // innermost entered span of this thread, or null
};

class Layer {
 public:
  virtual ~Layer() = default;
  // Would this layer record an event or span of this level and target?
  virtual bool enabled(Level level, std::string_view target) const = 0;
  // Called once per span this layer enabled, after its fields and remote parent are set.
  virtual void on_new_span(SpanData&, std::size_t /*slot*/) {}
  virtual void on_record(SpanData&, std::size_t /*slot*/, std::string_view /*name*/, const Value&) {}
  virtual void on_enter(SpanData&, std::size_t /*slot*/) {}
  virtual void on_exit(SpanData&, std::size_t /*slot*/) {}
  // When the last handle of the span went.
  virtual void on_close(SpanData&, std::size_t /*slot*/) {}
  virtual void on_event(const EventView& event, std::size_t slot) = 0;
};

// Installs the layers (in order) as the process-wide subscriber. Fails when one is installed.
Result<void> install_subscriber(std::vector<std::shared_ptr<Layer>> layers);

// Opens a span whose trace parent is a caller's context (the request span).
Span open_span_with_remote_parent(Level level, std::string_view target, std::string_view name, Fields fields,
                                  std::optional<TraceContext> remote_parent,
                                  std::source_location loc = std::source_location::current());

}  // namespace tvk::log
