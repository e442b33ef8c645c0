/*
 * Renders finished spans as JSON documents grouped by trace id and writes each document to a new
 * file. Two renderings have to agree in key order and form: one builds a JSON tree, the other
 * appends text directly and splits a batch by a byte limit. The exporter uses the second, which
 * passes each text through a callback to the file writer. The writer picks a free name from the
 * prefix and the current second. A failed write ends the batch, while the files written before it
 * stay.
 */
#include "helpers/telemetry/file_exporter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "helpers/log/utf8.h"

namespace tvk::telemetry {

namespace {

using Json = nlohmann::ordered_json;

// Fractions of a microsecond are cut off, not rounded.
std::int64_t unix_micros(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}

Json tag(const std::string& key, const AttributeValue& value) {
  Json t;
  t["key"] = key;
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool>) {
          t["type"] = "bool";
          t["value"] = v;
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          t["type"] = "int64";
          t["value"] = v;
        } else if constexpr (std::is_same_v<T, double>) {
          t["type"] = "float64";
          // JSON has no NaN or infinity: the value becomes null and the type stays "float64".
          // `TextWriter::tag` does the same.
          t["value"] = std::isfinite(v) ? Json(v) : Json(nullptr);
        } else {
          t["type"] = "string";
          t["value"] = v;
        }
      },
      value);
  return t;
}

Json tags(const Attributes& attrs) {
  Json out = Json::array();
  for (const auto& a : attrs) out.push_back(tag(a.key, a.value));
  return out;
}

Json reference(const char* type, const TraceId& trace, const SpanId& span) {
  return Json{{"refType", type}, {"traceID", to_hex(trace)}, {"spanID", to_hex(span)}};
}

Json span_json(const SpanData& s) {
  // A span with neither links nor a parent gets null here, not an empty array.
  Json refs = nullptr;
  if (!s.links.empty() || s.has_parent()) {
    refs = Json::array();
    for (const auto& l : s.links) refs.push_back(reference("FOLLOWS_FROM", l.context.trace_id, l.context.span_id));
    // The parent is given only as a span id, so the reference takes the span's own trace id; a
    // link brings its own.
    if (s.has_parent()) refs.push_back(reference("CHILD_OF", s.context.trace_id, s.parent_span_id));
  }
  Json logs = Json::array();
  for (const auto& e : s.events) {
    Json fields = tags(e.attributes);
    // An event has no name field in this form: the name goes in as one more field, after the
    // event's attributes.
    fields.push_back(Json{{"key", "event"}, {"type", "string"}, {"value", e.name}});
    logs.push_back(Json{{"timestamp", unix_micros(e.time)}, {"fields", std::move(fields)}});
  }
  Json j;
  j["traceID"] = to_hex(s.context.trace_id);
  j["spanID"] = to_hex(s.context.span_id);
  j["operationName"] = s.name;
  j["references"] = std::move(refs);
  j["startTime"] = unix_micros(s.start);
  // Taken from the uncut times: from 1.9 to 3.1 microseconds the start is 1 and the duration 1,
  // though the end alone would be cut to 3.
  j["duration"] = std::chrono::duration_cast<std::chrono::microseconds>(s.end - s.start).count();
  j["tags"] = tags(s.attributes);
  j["logs"] = std::move(logs);
  j["flags"] = s.context.trace_flags;
  j["processID"] = "p1";
  j["warnings"] = nullptr;
  return j;
}

// Appends JSON text to `out` in the order and form of `span_json` and `trace_document`.
class TextWriter {
 public:
  // Holds only a reference and only appends, so short-lived writers can take turns on the same
  // string, which must outlive each of them.
  explicit TextWriter(std::string& out) : out_(out) {}

  void raw(std::string_view text) { out_ += text; }

  void string(std::string_view text) {
    if (plain(text)) {
      out_ += '"';
      out_ += text;
      out_ += '"';
    } else {
      // The library's dump adds the quotes and escapes. By default it throws on bytes that are not
      // UTF-8; `replace` keeps one bad text from ending the export.
      out_ += Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
    }
  }

  void integer(std::int64_t v) { out_ += std::to_string(v); }

  void hex_id(const TraceId& id) { string(to_hex(id)); }
  void hex_id(const SpanId& id) { string(to_hex(id)); }

  void tag(std::string_view name, const AttributeValue& value) {
    out_ += "{\"key\":";
    string(name);
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, bool>) {
            raw(v ? ",\"type\":\"bool\",\"value\":true" : ",\"type\":\"bool\",\"value\":false");
          } else if constexpr (std::is_same_v<T, std::int64_t>) {
            raw(",\"type\":\"int64\",\"value\":");
            integer(v);
          } else if constexpr (std::is_same_v<T, double>) {
            raw(",\"type\":\"float64\",\"value\":");
            // Uses the library's own number format, so the digits match those of the tree
            // rendering.
            raw(std::isfinite(v) ? Json(v).dump() : "null");
          } else {
            raw(",\"type\":\"string\",\"value\":");
            string(v);
          }
        },
        value);
    out_ += '}';
  }

  // Writes no brackets, so that `span` can add an event's name to the same list.
  void tags(const Attributes& attrs) {
    for (std::size_t i = 0; i < attrs.size(); ++i) {
      if (i > 0) out_ += ',';
      tag(attrs[i].key, attrs[i].value);
    }
  }

  void reference(std::string_view type, const TraceId& trace, const SpanId& span) {
    out_ += "{\"refType\":";
    string(type);
    out_ += ",\"traceID\":";
    hex_id(trace);
    out_ += ",\"spanID\":";
    hex_id(span);
    out_ += '}';
  }

  void span(const SpanData& s) {
    out_ += "{\"traceID\":";
    hex_id(s.context.trace_id);
    out_ += ",\"spanID\":";
    hex_id(s.context.span_id);
    out_ += ",\"operationName\":";
    string(s.name);
    out_ += ",\"references\":";
    if (!s.links.empty() || s.has_parent()) {
      out_ += '[';
      // One flag serves links and parent together: a parent without links gets no comma before it,
      // a parent after links does.
      bool first = true;
      for (const auto& l : s.links) {
        if (!first) out_ += ',';
        first = false;
        reference("FOLLOWS_FROM", l.context.trace_id, l.context.span_id);
      }
      if (s.has_parent()) {
        if (!first) out_ += ',';
        reference("CHILD_OF", s.context.trace_id, s.parent_span_id);
      }
      out_ += ']';
    } else {
      out_ += "null";
    }
    out_ += ",\"startTime\":";
    integer(unix_micros(s.start));
    out_ += ",\"duration\":";
    integer(std::chrono::duration_cast<std::chrono::microseconds>(s.end - s.start).count());
    out_ += ",\"tags\":[";
    tags(s.attributes);
    out_ += "],\"logs\":[";
    for (std::size_t i = 0; i < s.events.size(); ++i) {
      const auto& e = s.events[i];
      if (i > 0) out_ += ',';
      out_ += "{\"timestamp\":";
      integer(unix_micros(e.time));
      out_ += ",\"fields\":[";
      tags(e.attributes);
      // `tags` leaves no trailing comma, so one is needed before the name field, but only when
      // attributes came first.
      if (!e.attributes.empty()) out_ += ',';
      out_ += "{\"key\":\"event\",\"type\":\"string\",\"value\":";
      string(e.name);
      out_ += "}]}";
    }
    out_ += "],\"flags\":";
    out_ += std::to_string(static_cast<unsigned>(s.context.trace_flags));
    out_ += ",\"processID\":\"p1\",\"warnings\":null}";
  }

 private:
  // Valid UTF-8 without a character JSON escapes is written as it stands.
  static bool plain(std::string_view text) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative, count as below
    // 0x20 and send all non-ASCII text the slow way.
    for (char c : text)
      if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
    return is_valid_utf8(text);
  }

  std::string& out_;
};

// O_EXCL: the name is taken atomically, also against another process writing into the same
// directory.
Result<bool> write_new_file(const std::filesystem::path& path, const std::string& content) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    // A taken name is not an error: false tells `write_trace_file` to try the next one.
    if (errno == EEXIST) return false;
    return unexpected(Error::make("cannot create " + path.string() + ": " + std::strerror(errno)));
  }
  const char* p = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The message is made before the close, which may change errno.
      Error e = Error::make("cannot write " + path.string() + ": " + std::strerror(errno));
      ::close(fd);
      return unexpected(e);
    }
    // A write may take fewer bytes than asked for; the loop goes on with the rest.
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at the close, so its result counts too.
  if (::close(fd) != 0) return unexpected(Error::make("cannot write " + path.string() + ": " + std::strerror(errno)));
  return true;
}

class FileExporter final : public SpanExporter {
 public:
  FileExporter(std::filesystem::path directory, std::string prefix, std::string service_name)
      : directory_(std::move(directory)), prefix_(std::move(prefix)), service_name_(std::move(service_name)) {}

  Result<void> export_batch(std::span<const SpanData> batch, std::chrono::steady_clock::time_point) override {
    // Texts that are not UTF-8 get U+FFFD instead of failing the batch.
    auto left_out = trace_texts(batch, service_name_, kMaxTraceFileBytes, [&](const std::string& text) -> Result<void> {
      auto written = write_trace_file(directory_, prefix_, text);
      if (!written) return unexpected(written.error());
      return {};
    });
    if (!left_out) return unexpected(left_out.error());
    // Reported after the documents that fit were written: this error does not mean that the whole
    // batch is lost.
    if (*left_out > 0) return unexpected(spans_too_large(*left_out, kMaxTraceFileBytes));
    return {};
  }

 private:
  std::filesystem::path directory_;
  std::string prefix_;
  std::string service_name_;
};

}  // namespace

Json trace_document(std::span<const SpanData> batch, const std::string& service_name) {
  Json data = Json::array();
  std::unordered_map<std::string, std::size_t> index;  // trace id → position in data
  for (const auto& s : batch) {
    std::string trace_id = to_hex(s.context.trace_id);
    // Keeps a position, not a reference, since `data` may move its elements as it grows. Spans of
    // traces A, B, A give two entries: A with two spans, then B with one.
    auto [it, fresh] = index.try_emplace(trace_id, data.size());
    if (fresh) {
      Json trace;
      trace["traceID"] = trace_id;
      trace["spans"] = Json::array();
      trace["processes"] = Json{{"p1", Json{{"serviceName", service_name}, {"tags", Json::array()}}}};
      data.push_back(std::move(trace));
    }
    data[it->second]["spans"].push_back(span_json(s));
  }
  return Json{{"data", std::move(data)}};
}

// Fills each document until the next span would pass `max_bytes`, then hands it to `emit` and
// begins another; a trace cut this way has its start and end repeated in both. Returns how many
// spans were too large for a document of their own, or the first error of `emit`, after which
// nothing more is rendered. The text given to `emit` is reused, so it holds only during the call.
Result<std::size_t> trace_texts(std::span<const SpanData> batch, const std::string& service_name, std::size_t max_bytes,
                                const std::function<Result<void>(const std::string&)>& emit) {
  // Traces in the order of their first span, each with its spans in batch order.
  std::vector<std::vector<const SpanData*>> traces;
  std::unordered_map<std::string, std::size_t> index;  // trace id → position in traces
  for (const auto& s : batch) {
    auto [it, fresh] = index.try_emplace(to_hex(s.context.trace_id), traces.size());
    if (fresh) traces.emplace_back();
    traces[it->second].push_back(&s);
  }
  constexpr std::string_view kHead = "{\"data\":[", kEnd = "]}";
  std::string trace_end;  // closes a trace's spans and gives its process
  TextWriter(trace_end).raw("],\"processes\":{\"p1\":{\"serviceName\":");
  TextWriter(trace_end).string(service_name);
  TextWriter(trace_end).raw(",\"tags\":[]}}}");

  std::string doc(kHead), trace_start, span_text;
  doc.reserve(std::min<std::size_t>(batch.size() * 512, max_bytes));
  // Compared by address, which works because `traces` no longer changes from here on.
  const std::vector<const SpanData*>* open = nullptr;  // the trace whose spans the document is in
  bool emitted = false;
  std::size_t left_out = 0;
  auto finish = [&]() -> Result<void> {
    if (open != nullptr) doc += trace_end;
    doc += kEnd;
    auto done = emit(doc);
    // Back to the bare head with no trace open, so the next span writes its trace's start again,
    // even within the same trace.
    doc.assign(kHead);
    open = nullptr;
    emitted = true;
    return done;
  };
  for (const auto& trace : traces) {
    trace_start.clear();
    TextWriter(trace_start).raw("{\"traceID\":");
    TextWriter(trace_start).hex_id(trace.front()->context.trace_id);
    TextWriter(trace_start).raw(",\"spans\":[");
    for (const SpanData* s : trace) {
      span_text.clear();
      TextWriter(span_text).span(*s);
      const std::size_t ends = span_text.size() + trace_end.size() + kEnd.size();
      // Tests the span as the only one in a document. A span that passes is sure to fit after
      // `finish`, and `finish` is never called below on a document without spans.
      if (kHead.size() + trace_start.size() + ends > max_bytes) {
        ++left_out;  // too large for any document
        continue;
      }
      // With this span the document takes the trace's start (or a comma), the span and the ends.
      const std::size_t start = open == &trace ? 1 : (open ? trace_end.size() + 1 : 0) + trace_start.size();
      // Say the document has 900 bytes, the span 300, a trace's start 55 and its end 60. In the
      // same trace the total is 900 + 1 + 300 + 60 + 2 = 1263; in a new trace it is 900 + 60 + 1 +
      // 55 + 300 + 60 + 2 = 1378. With a limit of 1300 the first goes in and the second begins a
      // new document.
      if (doc.size() + start + ends > max_bytes)
        if (auto done = finish(); !done) return unexpected(done.error());
      if (open == &trace) {
        doc += ',';
      } else {
        // With no trace open the document is just its head, and a comma there would break the
        // JSON.
        if (open != nullptr) {
          doc += trace_end;
          doc += ',';
        }
        doc += trace_start;
        open = &trace;
      }
      doc += span_text;
    }
  }
  // Sends the last document. When the batch is empty or no span fits, it still emits one,
  // {"data":[]}.
  if (doc.size() > kHead.size() || !emitted)
    if (auto done = finish(); !done) return unexpected(done.error());
  return left_out;
}

Result<std::filesystem::path> write_trace_file(const std::filesystem::path& directory, const std::string& prefix,
                                               const std::string& content) {
  std::error_code ec;
  // An empty directory means the current one and there is nothing to create; one that already
  // exists is no error.
  if (!directory.empty()) {
    std::filesystem::create_directories(directory, ec);
    if (ec) return unexpected(Error::make("cannot create directory " + directory.string() + ": " + ec.message()));
  }
  // Read once, so that all tries share a stem.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now().time_since_epoch()).count();
  const std::string stem = prefix + "-" + std::to_string(seconds);
  // With prefix "t" at second 1700000000 the names tried are t-1700000000.json,
  // t-1700000000-1.json, t-1700000000-2.json and so on. Creating the file is itself the test for a
  // free name, so documents of the same second do not overwrite each other. An error other than a
  // taken name ends the loop.
  for (unsigned n = 0;; ++n) {
    std::filesystem::path path = directory / (n == 0 ? stem + ".json" : stem + "-" + std::to_string(n) + ".json");
    auto created = write_new_file(path, content);
    if (!created) return unexpected(created.error());
    if (*created) return path;
  }
}

std::unique_ptr<SpanExporter> make_file_exporter(std::filesystem::path directory, std::string file_prefix,
                                                 std::string service_name) {
  return std::make_unique<FileExporter>(std::move(directory), std::move(file_prefix), std::move(service_name));
}

}  // namespace tvk::telemetry
