#include "helpers/telemetry/file_exporter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <unordered_map>

namespace tvk::telemetry {

namespace {

using Json = nlohmann::ordered_json;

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
  Json refs = nullptr;
  if (!s.links.empty() || s.has_parent()) {
    refs = Json::array();
    for (const auto& l : s.links) refs.push_back(reference("FOLLOWS_FROM", l.context.trace_id, l.context.span_id));
    if (s.has_parent()) refs.push_back(reference("CHILD_OF", s.context.trace_id, s.parent_span_id));
  }
  Json logs = Json::array();
  for (const auto& e : s.events) {
    Json fields = tags(e.attributes);
    fields.push_back(Json{{"key", "event"}, {"type", "string"}, {"value", e.name}});
    logs.push_back(Json{{"timestamp", unix_micros(e.time)}, {"fields", std::move(fields)}});
  }
  Json j;
  j["traceID"] = to_hex(s.context.trace_id);
  j["spanID"] = to_hex(s.context.span_id);
  j["operationName"] = s.name;
  j["references"] = std::move(refs);
  j["startTime"] = unix_micros(s.start);
  j["duration"] = std::chrono::duration_cast<std::chrono::microseconds>(s.end - s.start).count();
  j["tags"] = tags(s.attributes);
  j["logs"] = std::move(logs);
  j["flags"] = s.context.trace_flags;
  j["processID"] = "p1";
  j["warnings"] = nullptr;
  return j;
}

// O_EXCL: the name is taken atomically, also against another process writing into the same
// directory.
Result<bool> write_new_file(const std::filesystem::path& path, const std::string& content) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    return unexpected(Error::make("cannot create " + path.string() + ": " + std::strerror(errno)));
  }
  const char* p = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Error e = Error::make("cannot write " + path.string() + ": " + std::strerror(errno));
      ::close(fd);
      return unexpected(e);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return unexpected(Error::make("cannot write " + path.string() + ": " + std::strerror(errno)));
  return true;
}

class FileExporter final : public SpanExporter {
 public:
  FileExporter(std::filesystem::path directory, std::string prefix, std::string service_name)
      : directory_(std::move(directory)), prefix_(std::move(prefix)), service_name_(std::move(service_name)) {}

  Result<void> export_batch(std::span<const SpanData> batch, std::chrono::steady_clock::time_point) override {
    // Texts that are not UTF-8 get U+FFFD instead of failing the batch.
    auto written = write_trace_file(directory_, prefix_,
                                    trace_document(batch, service_name_).dump(-1, ' ', false, Json::error_handler_t::replace));
    if (!written) return unexpected(written.error());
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

Result<std::filesystem::path> write_trace_file(const std::filesystem::path& directory, const std::string& prefix,
                                               const std::string& content) {
  std::error_code ec;
  if (!directory.empty()) {
    std::filesystem::create_directories(directory, ec);
    if (ec) return unexpected(Error::make("cannot create directory " + directory.string() + ": " + ec.message()));
  }
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(Clock::now().time_since_epoch()).count();
  const std::string stem = prefix + "-" + std::to_string(seconds);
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
