/*
 * Turns the life of a log span into one exported span. Opening a span starts a tracer context and
 * stores a SpanState in the span's extension slot; entering and leaving add up busy and idle time
 * there, and events collect in it. Closing merges that state with the span's fields and hands the
 * result to the tracer. Spans that are not sampled keep their state, so that children find their
 * parent context, but take no timing or events and are not exported. The fields of a log span are
 * guarded by its own mutex, the changing part of the state by a second one.
 */
#include "helpers/telemetry/log_bridge.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <limits>
#include <mutex>

#include "helpers/telemetry/setup.h"

namespace tvk::telemetry {

namespace {

using Steady = std::chrono::steady_clock;

// What the layer keeps for one log span, in the span's extension slot of this layer.
struct SpanState {
  SpanContext context;
  SpanId parent_span_id{};
  bool parent_remote = false;
  Clock::time_point start;
  std::int64_t thread_id = 0;  // of the thread that opened the span
  std::string thread_name;

  std::mutex mutex;         // the rest; a span may be entered and get events on several threads
  Steady::time_point last;  // of the last enter, exit or the opening
  // Enters not yet matched by an exit, over all threads; the span is busy while this is above
  // zero.
  int entered = 0;
  Steady::duration busy{};
  Steady::duration idle{};
  std::vector<SpanEvent> events;  // at most the span limit: an open span holds no more
  std::uint32_t dropped_events = 0;
  // Set by an event of level Error, even one dropped for the limit; it decides the status only
  // when no field has set Ok or Error.
  bool error_event = false;
};

SpanState* state_of(const log::SpanData& span, std::size_t slot) {
  // Set once in on_new_span, before the span is handed out; read only afterwards.
  return static_cast<SpanState*>(span.extensions[slot].get());
}

struct ThreadInfo {
  std::int64_t id;
  std::string name;
};

const ThreadInfo& this_thread_info() {
  // Read once per thread and then reused, so opening a span costs no system call; a thread renamed
  // later keeps its earlier name here.
  thread_local const ThreadInfo info = [] {
    char name[64] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return ThreadInfo{static_cast<std::int64_t>(::gettid()), name};
  }();
  return info;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The cast matters because tolower is undefined for negative values, which a plain char
           // above 0x7f can be.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The text of a field given as text or shown as is; nothing for numbers and booleans.
const std::string* text_of(const log::Value& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return s;
  if (const auto* d = std::get_if<log::Display>(&v)) return &d->text;
  return nullptr;
}

// Numbers and booleans keep their type where the target has one. An unsigned 9223372036854775807
// still becomes an int64, while 9223372036854775808 becomes the text of its digits.
AttributeValue attribute_value(const log::Value& v) {
  return std::visit(
      [](const auto& x) -> AttributeValue {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::uint64_t>) {
          // OpenTelemetry has no unsigned integers: what does not fit is kept as its digits.
          if (x <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(x);
          return std::to_string(x);
        } else if constexpr (std::is_same_v<T, log::Display>) {
          return x.text;
        } else {
          return x;
        }
      },
      v);
}

void add_fields(Attributes& out, const log::Fields& fields) {
  for (const auto& f : fields) out.push_back(Attribute{f.name, attribute_value(f.value)});
}

std::optional<SpanKind> kind_from(std::string_view text) {
  static constexpr std::pair<std::string_view, SpanKind> kinds[] = {{"server", SpanKind::Server},
                                                                    {"client", SpanKind::Client},
                                                                    {"producer", SpanKind::Producer},
                                                                    {"consumer", SpanKind::Consumer},
                                                                    {"internal", SpanKind::Internal}};
  for (const auto& [name, kind] : kinds)
    if (equals_ignoring_case(text, name)) return kind;
  // An unknown word gives nothing, and the caller then leaves the span's default kind in place.
  return std::nullopt;
}

std::optional<StatusCode> status_from(std::string_view text) {
  if (equals_ignoring_case(text, "ok")) return StatusCode::Ok;
  if (equals_ignoring_case(text, "error")) return StatusCode::Error;
  if (equals_ignoring_case(text, "unset")) return StatusCode::Unset;
  return std::nullopt;
}

// Pairs (a, 1) and (b, 2) become "a=1,b=2"; no members give an empty string.
std::string joined_trace_state(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string out;
  for (const auto& [key, value] : members) {
    if (!out.empty()) out.push_back(',');
    out += key;
    out.push_back('=');
    out += value;
  }
  return out;
}

// The parent of a new span: an attached remote parent, else the nearest enclosing span that
// this layer records (spans that its filter left out are passed over).
std::optional<SpanContext> parent_context(const log::SpanData& span, std::size_t slot) {
  // A remote parent wins over any enclosing span, and its context is marked remote, which
  // on_new_span copies into the state.
  if (span.remote_parent) {
    const auto& r = *span.remote_parent;
    return SpanContext{r.trace_id, r.span_id, r.flags, true, joined_trace_state(r.trace_state)};
  }
  // The filter is asked before the slot is read, and a span without state is passed over too, so
  // the search goes on up to the root.
  for (const log::SpanData* p = span.parent.get(); p != nullptr; p = p->parent.get())
    if (p->enabled_for(slot))
      if (const SpanState* s = state_of(*p, slot)) return s->context;
  return std::nullopt;
}

// The exported span of a log span that has just closed.
SpanData to_span_data(const log::SpanData& span, SpanState& state, Clock::time_point end) {
  SpanData out;
  out.context = state.context;
  out.parent_span_id = state.parent_span_id;
  out.parent_remote = state.parent_remote;
  out.name = span.name;
  out.start = state.start;
  out.end = end;
  {
    // Held only while the fields are read and released before the state's mutex is taken, so the
    // two are never held together here.
    std::lock_guard lock(span.mutex);
    // Room for the fields plus the seven attributes added below: three for the location, two for
    // the thread and two for the times.
    out.attributes.reserve(span.fields.size() + 7);
    for (const auto& f : span.fields) {
      const std::string* text = text_of(f.value);
      if (f.name == "otel.name") {
        // An `otel.` field of these three names is consumed even when its value is not text or not
        // a known word; it then changes nothing and does not turn into an attribute.
        if (text) out.name = *text;
      } else if (f.name == "otel.kind") {
        if (auto k = text ? kind_from(*text) : std::nullopt) out.kind = *k;
      } else if (f.name == "otel.status_code") {
        if (auto c = text ? status_from(*text) : std::nullopt) out.status.code = *c;
      } else {
        out.attributes.push_back(Attribute{f.name, attribute_value(f.value)});
      }
    }
  }
  out.attributes.push_back({"code.file.path", std::string(span.location.file_name())});
  out.attributes.push_back({"code.module.name", span.target});
  out.attributes.push_back({"code.line.number", static_cast<std::int64_t>(span.location.line())});
  out.attributes.push_back({"thread.id", state.thread_id});
  out.attributes.push_back({"thread.name", state.thread_name});

  std::lock_guard lock(state.mutex);
  // An explicit "ok" or "error" stands; "unset", or no status field, gives way to an error event.
  if (out.status.code == StatusCode::Unset && state.error_event) out.status.code = StatusCode::Error;
  out.events = std::move(state.events);
  out.dropped_events = state.dropped_events;
  // Adds the stretch since the last exit. Opened at 0, entered at 2, left at 5 and closed at 9
  // gives busy 3 and idle 2 + 4 = 6.
  if (state.entered == 0) state.idle += Steady::now() - state.last;
  out.attributes.push_back({"busy_ns", static_cast<std::int64_t>(std::chrono::nanoseconds(state.busy).count())});
  out.attributes.push_back({"idle_ns", static_cast<std::int64_t>(std::chrono::nanoseconds(state.idle).count())});
  return out;
}

}  // namespace

void OtelLayer::on_new_span(log::SpanData& span, std::size_t slot) {
  auto state = std::make_shared<SpanState>();
  const auto parent = parent_context(span, slot);
  // Without a parent the tracer gets null and starts from nothing; otherwise the new context is
  // derived from the parent's.
  state->context = tracer_->start_span(parent ? &*parent : nullptr);
  if (parent && parent->is_valid()) {
    state->parent_span_id = parent->span_id;
    state->parent_remote = parent->remote;
  }
  state->start = span.opened_at;
  const ThreadInfo& thread = this_thread_info();
  state->thread_id = thread.id;
  state->thread_name = thread.name;
  state->last = Steady::now();
  std::lock_guard lock(span.mutex);
  // The slot owns the state from here on, and state_of hands out plain pointers into it. It is
  // filled last, once the state is complete.
  span.extensions[slot] = std::move(state);
}

void OtelLayer::on_enter(log::SpanData& span, std::size_t slot) {
  SpanState* s = state_of(span, slot);
  if (s == nullptr || !s->context.sampled()) return;
  const auto now = Steady::now();
  std::lock_guard lock(s->mutex);
  // Only the step from zero to one ends an idle stretch. Threads inside from 10 to 15 and from 12
  // to 20 therefore count as busy for 10, not 13.
  if (s->entered++ == 0) {
    s->idle += now - s->last;
    s->last = now;
  }
}

void OtelLayer::on_exit(log::SpanData& span, std::size_t slot) {
  SpanState* s = state_of(span, slot);
  if (s == nullptr || !s->context.sampled()) return;
  const auto now = Steady::now();
  std::lock_guard lock(s->mutex);
  // The check for zero keeps an exit without a matching enter from driving the count negative.
  if (s->entered > 0 && --s->entered == 0) {
    s->busy += now - s->last;
    s->last = now;
  }
}

void OtelLayer::on_close(log::SpanData& span, std::size_t slot) {
  SpanState* s = state_of(span, slot);
  if (s == nullptr || !s->context.sampled()) return;
  // The end time is taken here, on the wall clock like the start, while busy and idle come from
  // the steady clock.
  tracer_->end_span(to_span_data(span, *s, Clock::now()));
}

void OtelLayer::on_event(const log::EventView& event, std::size_t slot) {
  // An event in a span that this layer's filter left out goes to the nearest enclosing span it
  // does record, as with parents.
  const log::SpanData* span = event.span;
  while (span != nullptr && !span->enabled_for(slot)) span = span->parent.get();
  if (span == nullptr) return;  // only events inside spans are exported
  SpanState* s = state_of(*span, slot);
  if (s == nullptr || !s->context.sampled()) return;
  // The event is built before the lock is taken, so other threads using the span do not wait for
  // the copying.
  SpanEvent e;
  e.name = std::string(event.message);
  e.time = Clock::now();
  e.attributes.reserve(event.fields.size() + 2);
  e.attributes.push_back({"level", std::string(log::level_name(event.level))});
  e.attributes.push_back({"target", std::string(event.target)});
  add_fields(e.attributes, event.fields);
  std::lock_guard lock(s->mutex);
  // Comes before the limit check, so an error still marks the span when its event is dropped. With
  // a limit of 2, a third event of level Error is only counted, yet the status becomes Error.
  if (event.level == log::Level::Error) s->error_event = true;
  if (s->events.size() >= tracer_->limits().events) {
    ++s->dropped_events;
    return;
  }
  s->events.push_back(std::move(e));
}

Result<std::shared_ptr<log::Layer>> setup_telemetry(std::optional<std::string> value, std::string service_name) {
  auto tracer = setup_tracer(value, service_name);
  if (!tracer) return unexpected(tracer.error());
  // A null tracer means telemetry is off, which is a success with a null layer, so callers must
  // test the pointer as well as the result.
  if (!*tracer) return std::shared_ptr<log::Layer>();
  return std::shared_ptr<log::Layer>(std::make_shared<OtelLayer>(std::move(*tracer)));
}

}  // namespace tvk::telemetry
