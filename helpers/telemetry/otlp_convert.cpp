/*
 * Turns finished spans into protobuf messages for an OTLP trace export and packs as many as fit
 * into one size-bounded request. fill_export_request writes the resource, then for each span finds
 * or opens the entry of its scope, lets fill_span write the span into place, measures it and takes
 * it out again if the bound is passed. The caller uses the returned counts to go on with the rest
 * of the batch in a new request.
 */
#include "helpers/telemetry/otlp_convert.h"

#include <algorithm>
#include <chrono>
#include <type_traits>

#include "helpers/log/utf8.h"

namespace tvk::telemetry {

namespace {

namespace common = opentelemetry::proto::common::v1;
namespace trace = opentelemetry::proto::trace::v1;

template <std::size_t N>
std::string bytes(const std::array<std::uint8_t, N>& id) {
  return std::string(reinterpret_cast<const char*>(id.data()), N);
}

std::uint64_t unix_nanos(Clock::time_point t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  // A time before 1970 becomes 0; cast as it is, it would turn into a huge unsigned number.
  return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

// Protobuf refuses string fields that are not UTF-8: the collector would drop the whole request.
template <class Setter>
void set_text(Setter&& set, const std::string& text) {
  if (is_valid_utf8(text))
    set(text);
  else
    set(replace_invalid_utf8(text));
}

void set_value(common::AnyValue& out, const AttributeValue& v) {
  // The last branch takes every type not named above it and treats it as text, so a new numeric
  // type in the variant needs its own branch.
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, bool>)
          out.set_bool_value(x);
        else if constexpr (std::is_same_v<T, std::int64_t>)
          out.set_int_value(x);
        else if constexpr (std::is_same_v<T, double>)
          out.set_double_value(x);
        else
          set_text([&](const std::string& t) { out.set_string_value(t); }, x);
      },
      v);
}

void add_attributes(google::protobuf::RepeatedPtrField<common::KeyValue>& out, const Attributes& attrs) {
  out.Reserve(static_cast<int>(attrs.size()));
  for (const auto& a : attrs) {
    auto* kv = out.Add();
    set_text([&](const std::string& t) { kv->set_key(t); }, a.key);
    set_value(*kv->mutable_value(), a.value);
  }
}

trace::Span::SpanKind kind(SpanKind k) {
  switch (k) {
    case SpanKind::Internal: return trace::Span::SPAN_KIND_INTERNAL;
    case SpanKind::Server: return trace::Span::SPAN_KIND_SERVER;
    case SpanKind::Client: return trace::Span::SPAN_KIND_CLIENT;
    case SpanKind::Producer: return trace::Span::SPAN_KIND_PRODUCER;
    case SpanKind::Consumer: return trace::Span::SPAN_KIND_CONSUMER;
  }
  return trace::Span::SPAN_KIND_UNSPECIFIED;
}

trace::Status::StatusCode status_code(StatusCode c) {
  switch (c) {
    case StatusCode::Unset: return trace::Status::STATUS_CODE_UNSET;
    case StatusCode::Ok: return trace::Status::STATUS_CODE_OK;
    case StatusCode::Error: return trace::Status::STATUS_CODE_ERROR;
  }
  return trace::Status::STATUS_CODE_UNSET;
}

// The trace flags in the low byte, and whether the parent (link target) is remote.
std::uint32_t flags(std::uint8_t trace_flags, bool remote) {
  // A sampled span gives 0x101 with a local parent and 0x301 with a remote one. The first mask
  // says that the remote bit is known, so a local parent can be told from an unknown one.
  return trace_flags | trace::SPAN_FLAGS_CONTEXT_HAS_IS_REMOTE_MASK |
         (remote ? trace::SPAN_FLAGS_CONTEXT_IS_REMOTE_MASK : 0);
}

void fill_span(trace::Span& out, const SpanData& s) {
  out.set_trace_id(bytes(s.context.trace_id));
  out.set_span_id(bytes(s.context.span_id));
  out.set_trace_state(s.context.trace_state);
  // An absent parent id is what marks a root span.
  if (s.has_parent()) out.set_parent_span_id(bytes(s.parent_span_id));
  out.set_flags(flags(s.context.trace_flags, s.parent_remote));
  set_text([&](const std::string& t) { out.set_name(t); }, s.name);
  out.set_kind(kind(s.kind));
  out.set_start_time_unix_nano(unix_nanos(s.start));
  out.set_end_time_unix_nano(unix_nanos(s.end));
  add_attributes(*out.mutable_attributes(), s.attributes);
  out.set_dropped_attributes_count(s.dropped_attributes);
  for (const auto& e : s.events) {
    auto* ev = out.add_events();
    ev->set_time_unix_nano(unix_nanos(e.time));
    set_text([&](const std::string& t) { ev->set_name(t); }, e.name);
    add_attributes(*ev->mutable_attributes(), e.attributes);
    ev->set_dropped_attributes_count(e.dropped_attributes);
  }
  out.set_dropped_events_count(s.dropped_events);
  for (const auto& l : s.links) {
    auto* link = out.add_links();
    link->set_trace_id(bytes(l.context.trace_id));
    link->set_span_id(bytes(l.context.span_id));
    link->set_trace_state(l.context.trace_state);
    add_attributes(*link->mutable_attributes(), l.attributes);
    link->set_dropped_attributes_count(l.dropped_attributes);
    link->set_flags(flags(l.context.trace_flags, l.context.remote));
  }
  out.set_dropped_links_count(s.dropped_links);
  if (s.status.code != StatusCode::Unset) {
    out.mutable_status()->set_code(status_code(s.status.code));
    set_text([&](const std::string& t) { out.mutable_status()->set_message(t); }, s.status.message);
  }
}

// What a message adds to the one that holds it besides its own bytes: a tag and a length, at
// most 5 bytes for the lengths an export can have.
constexpr std::size_t kFraming = 6;

}  // namespace

FilledRequest fill_export_request(opentelemetry::proto::collector::trace::v1::ExportTraceServiceRequest& request,
                                  const Resource& resource, std::span<const SpanData> batch, std::size_t max_bytes) {
  auto* rs = request.add_resource_spans();
  add_attributes(*rs->mutable_resource()->mutable_attributes(), resource.attributes);
  // Counted from above: every length as if it took its most bytes.
  const std::size_t base = rs->ByteSizeLong() + kFraming;
  std::size_t bytes = base;
  // Scopes are told apart by address, not by name, so two objects with equal names get two
  // entries; spans without a scope share the null key. The entry pointers stay valid while more
  // entries are added, because RepeatedPtrField holds its elements by pointer.
  struct Scope {
    const InstrumentationScope* key;
    trace::ScopeSpans* spans;
    std::size_t bytes;  // of the entry without its spans
  };
  std::vector<Scope> scopes;
  FilledRequest filled;
  for (const auto& span : batch) {
    const InstrumentationScope* key = span.scope.get();
    auto scope = std::find_if(scopes.begin(), scopes.end(), [&](const Scope& s) { return s.key == key; });
    const bool new_scope = scope == scopes.end();
    if (new_scope) {
      auto* entry = rs->add_scope_spans();
      if (key != nullptr) {
        entry->mutable_scope()->set_name(key->name);
        entry->mutable_scope()->set_version(key->version);
      }
      scope = scopes.insert(scopes.end(), Scope{key, entry, entry->ByteSizeLong() + kFraming});
    }
    auto* out = scope->spans->add_spans();
    fill_span(*out, span);
    const std::size_t span_cost = out->ByteSizeLong() + kFraming;
    // Asks whether the span would fit a request of its own. While nothing has been put in yet,
    // both tests give the same answer, so the break below can happen only after a span went in,
    // and the caller's loop moves on.
    const bool alone_too_large = base + scope->bytes + span_cost > max_bytes;
    // With a bound of 100, a base of 20, 75 bytes used and a span of 20, the span fits an existing
    // scope at 95. If it needs a new scope of 10 bytes, 105 is too much and it waits for the next
    // request.
    const bool full = bytes + (new_scope ? scope->bytes : 0) + span_cost > max_bytes;
    if (alone_too_large || full) {
      scope->spans->mutable_spans()->RemoveLast();
      // An entry opened for this span alone goes too, so that no empty scope is sent. The list
      // must shrink with it, or a later span would find the removed entry.
      if (new_scope) {
        rs->mutable_scope_spans()->RemoveLast();
        scopes.pop_back();
      }
      if (!alone_too_large) break;  // the span opens the next request
      ++filled.left_out;
    } else {
      bytes += (new_scope ? scope->bytes : 0) + span_cost;
    }
    // Counts left-out spans as well, so the caller skips them rather than meeting them again.
    ++filled.taken;
  }
  return filled;
}

}  // namespace tvk::telemetry
