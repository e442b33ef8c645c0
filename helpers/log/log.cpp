#include "helpers/log/log.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace tvk::log {

struct SpanData {
  Level level;
  std::string target;
  std::string name;
  std::shared_ptr<SpanData> parent;
  mutable std::mutex mutex;
  Fields fields;
};

namespace {

thread_local std::vector<std::shared_ptr<SpanData>> t_entered;

std::mutex g_capture_mutex;
std::atomic<int> g_captures{0};
std::vector<CapturedEvent> g_captured;

std::vector<std::string> span_chain() {
  std::vector<std::string> names;
  if (t_entered.empty()) return names;
  for (auto s = t_entered.back(); s; s = s->parent) names.insert(names.begin(), s->name);
  return names;
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  return "?";
}

bool enabled(Level, std::string_view) { return g_captures.load(std::memory_order_relaxed) > 0; }

void event(Level level, std::string_view target, std::string_view message, Fields fields, std::source_location) {
  if (!enabled(level, target)) return;
  std::lock_guard lock(g_capture_mutex);
  g_captured.push_back(CapturedEvent{level, std::string(target), std::string(message), std::move(fields), span_chain()});
}

Span Span::open(Level level, std::string_view target, std::string_view name, Fields fields, std::source_location) {
  if (!enabled(level, target)) return Span();
  auto data = std::make_shared<SpanData>();
  data->level = level;
  data->target = std::string(target);
  data->name = std::string(name);
  data->parent = t_entered.empty() ? nullptr : t_entered.back();
  data->fields = std::move(fields);
  return Span(std::move(data));
}

Span Span::current() { return t_entered.empty() ? Span() : Span(t_entered.back()); }

void Span::record(std::string_view name, Value value) const {
  if (!data_) return;
  std::lock_guard lock(data_->mutex);
  for (auto& f : data_->fields) {
    if (f.name == name) {
      f.value = std::move(value);
      return;
    }
  }
  data_->fields.push_back(Field{std::string(name), std::move(value)});
}

Span::Entered::Entered(std::shared_ptr<SpanData> data) : data_(std::move(data)) {
  if (data_) t_entered.push_back(data_);
}
Span::Entered::Entered(Entered&& other) noexcept : data_(std::move(other.data_)) {}
Span::Entered::~Entered() {
  if (data_ && !t_entered.empty() && t_entered.back() == data_) t_entered.pop_back();
}

ScopedCapture::ScopedCapture() {
  std::lock_guard lock(g_capture_mutex);
  g_captured.clear();
  g_captures.fetch_add(1);
}
ScopedCapture::~ScopedCapture() {
  std::lock_guard lock(g_capture_mutex);
  g_captures.fetch_sub(1);
  g_captured.clear();
}
std::vector<CapturedEvent> ScopedCapture::events() const {
  std::lock_guard lock(g_capture_mutex);
  return g_captured;
}
std::vector<CapturedEvent> ScopedCapture::events_of(std::string_view target) const {
  std::vector<CapturedEvent> out;
  for (auto& e : events())
    if (e.target == target) out.push_back(e);
  return out;
}

}  // namespace tvk::log
