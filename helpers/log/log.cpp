/*
 * Routes events and spans to the layers of one process-wide subscriber and, while a test capture
 * lives, copies events into a shared list. A layer is known by its index, the slot: asking the
 * layers' filters yields a bit mask, which an event uses at once and a span keeps for its whole
 * life. Entered spans form a stack per thread, whose top becomes the parent of a new span and the
 * context of an event. A span closes when the last handle, guard or child lets go of it.
 */
#include "helpers/log/log.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "helpers/log/subscriber.h"
#include "helpers/log/value_limit.h"

namespace tvk::log {
namespace {

// The index of a layer in this list is its slot in SpanData::layer_mask and SpanData::extensions,
// so the list must not change once installed.
struct Subscriber {
  std::vector<std::shared_ptr<Layer>> layers;
};

// Installed once and never freed: spans may close on any thread until the process ends.
std::atomic<Subscriber*> g_subscriber{nullptr};
std::atomic<std::uint64_t> g_next_span_id{1};

// Innermost last. The entries share ownership, so an entered span stays open when its other
// handles go.
thread_local std::vector<std::shared_ptr<SpanData>> t_entered;

// Guards g_captured. The count is atomic so that capturing() can be asked on every event without
// taking the lock.
std::mutex g_capture_mutex;
std::atomic<int> g_captures{0};
std::vector<CapturedEvent> g_captured;

bool capturing() { return g_captures.load(std::memory_order_relaxed) > 0; }

// Every value is cut here, where it enters, so that each layer and each span holds it cut.
void cut_values(Fields& fields) {
  for (auto& f : fields) cut_value_in_place(f.value);
}

// Without a subscriber the mask is 0, so a non-zero mask also tells the caller that sub is not
// null. Layers 0 and 2 enabled give 0b101.
std::uint32_t enabled_mask(const Subscriber* sub, Level level, std::string_view target) {
  std::uint32_t mask = 0;
  if (!sub) return mask;
  for (std::size_t i = 0; i < sub->layers.size(); ++i)
    if (sub->layers[i]->enabled(level, target)) mask |= 1u << i;
  return mask;
}

// The filters are not asked again: the mask fixed at opening decides, so a layer that saw a span
// open also gets its later hooks.
template <class F>
void for_each_layer(const SpanData& span, F&& f) {
  auto* sub = g_subscriber.load(std::memory_order_acquire);
  if (!sub || span.layer_mask == 0) return;
  for (std::size_t i = 0; i < sub->layers.size(); ++i)
    if (span.enabled_for(i)) f(*sub->layers[i], i);
}

// Runs when the last handle of a span goes: the layers see the close, then the span is freed.
void close_span(SpanData* span) {
  for_each_layer(*span, [&](Layer& layer, std::size_t slot) { layer.on_close(*span, slot); });
  // This drops the handle on the parent, which may close the parent in turn, after this span's
  // on_close.
  delete span;
}

// Follows the parent links of the innermost entered span, not the stack, and inserts at the front:
// "inner", then its parent "outer", gives {"outer", "inner"}.
std::vector<std::string> span_chain() {
  std::vector<std::string> names;
  if (t_entered.empty()) return names;
  for (auto* s = t_entered.back().get(); s; s = s->parent.get()) names.insert(names.begin(), s->name);
  return names;
}

Span open_span(Level level, std::string_view target, std::string_view name, Fields fields,
               std::optional<TraceContext> remote_parent, std::source_location loc) {
  auto* sub = g_subscriber.load(std::memory_order_acquire);
  const auto mask = enabled_mask(sub, level, target);
  // During a capture a span that no layer wants is opened all the same, so that its name appears
  // in the chain of captured events.
  if (mask == 0 && !capturing()) return Span();
  cut_values(fields);
  std::shared_ptr<SpanData> data(new SpanData, close_span);
  data->id = g_next_span_id.fetch_add(1, std::memory_order_relaxed);
  data->level = level;
  data->target = std::string(target);
  data->name = std::string(name);
  data->location = loc;
  data->parent = t_entered.empty() ? nullptr : t_entered.back();
  data->layer_mask = mask;
  data->remote_parent = std::move(remote_parent);
  data->opened_at = std::chrono::system_clock::now();
  data->thread = std::this_thread::get_id();
  data->fields = std::move(fields);
  // Comes last, so that the layers see the span with its parent, mask and fields in place.
  for_each_layer(*data, [&](Layer& layer, std::size_t slot) { layer.on_new_span(*data, slot); });
  return Span(std::move(data));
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

Result<void> install_subscriber(std::vector<std::shared_ptr<Layer>> layers) {
  // Keeps every slot inside SpanData::extensions and every bit inside the 32-bit mask.
  if (layers.size() > kMaxLayers) return unexpected(Error::make("too many layers"));
  auto* sub = new Subscriber{std::move(layers)};
  Subscriber* expected = nullptr;
  // The exchange succeeds only while the pointer is null; a later caller frees its own list, which
  // no other thread has seen.
  if (!g_subscriber.compare_exchange_strong(expected, sub, std::memory_order_acq_rel)) {
    delete sub;
    return unexpected(Error::make("a global default trace dispatcher has already been set"));
  }
  return {};
}

bool enabled(Level level, std::string_view target) {
  // Callers that check first must also build their events for a capture, whatever the layers say.
  if (capturing()) return true;
  auto* sub = g_subscriber.load(std::memory_order_acquire);
  if (!sub) return false;
  for (const auto& layer : sub->layers)
    if (layer->enabled(level, target)) return true;
  return false;
}

void event(Level level, std::string_view target, std::string_view message, Fields fields, std::source_location loc) {
  auto* sub = g_subscriber.load(std::memory_order_acquire);
  const auto mask = enabled_mask(sub, level, target);
  if (mask == 0 && !capturing()) return;
  cut_values(fields);
  std::string cut_message;
  // cut_message owns the shortened text and message becomes a view of it, so it has to live until
  // the end of the function.
  if (message.size() > kMaxValueBytes) message = cut_message = cut_value(message);
  if (mask != 0) {
    const EventView view{level, target, message, fields, loc, t_entered.empty() ? nullptr : t_entered.back().get()};
    for (std::size_t i = 0; i < sub->layers.size(); ++i)
      if ((mask >> i) & 1u) sub->layers[i]->on_event(view, i);
  }
  // Must follow the layers: fields are moved away here, and their view refers to them.
  if (capturing()) {
    auto chain = span_chain();
    std::lock_guard lock(g_capture_mutex);
    g_captured.push_back(
        CapturedEvent{level, std::string(target), std::string(message), std::move(fields), std::move(chain)});
  }
}

Span Span::open(Level level, std::string_view target, std::string_view name, Fields fields, std::source_location loc) {
  return open_span(level, target, name, std::move(fields), std::nullopt, loc);
}

Span open_span_with_remote_parent(Level level, std::string_view target, std::string_view name, Fields fields,
                                  std::optional<TraceContext> remote_parent, std::source_location loc) {
  return open_span(level, target, name, std::move(fields), std::move(remote_parent), loc);
}

Span Span::current() { return t_entered.empty() ? Span() : Span(t_entered.back()); }

void Span::record(std::string_view name, Value value) const {
  if (!data_) return;
  cut_value_in_place(value);
  // Called before the lock is taken, because std::mutex is not recursive and a layer may lock the
  // span itself. The value is moved from only afterwards.
  for_each_layer(*data_, [&](Layer& layer, std::size_t slot) { layer.on_record(*data_, slot, name, value); });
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
  if (!data_) return;
  t_entered.push_back(data_);
  for_each_layer(*data_, [&](Layer& layer, std::size_t slot) { layer.on_enter(*data_, slot); });
}
// Leaves the source null, so that its destructor neither removes an entry nor reports an exit.
Span::Entered::Entered(Entered&& other) noexcept : data_(std::move(other.data_)) {}
Span::Entered::~Entered() {
  if (!data_) return;
  // Guards normally end in reverse order; if not, remove this span's latest entry anyway.
  auto it = std::find(t_entered.rbegin(), t_entered.rend(), data_);
  // base() points one past the element of a reverse iterator, hence the extra step: for a in [a,
  // b, a] the search stops at index 2, and index 2 is erased.
  if (it != t_entered.rend()) t_entered.erase(std::next(it).base());
  for_each_layer(*data_, [&](Layer& layer, std::size_t slot) { layer.on_exit(*data_, slot); });
}

ScopedCapture::ScopedCapture() {
  std::lock_guard lock(g_capture_mutex);
  // One list serves the whole process, so it is emptied at both ends of a capture to keep old
  // events out of the next one.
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
  // A copy made under the lock, so callers can walk it while other threads go on logging.
  return g_captured;
}
std::vector<CapturedEvent> ScopedCapture::events_of(std::string_view target) const {
  std::vector<CapturedEvent> out;
  for (auto& e : events())
    if (e.target == target) out.push_back(e);
  return out;
}

}  // namespace tvk::log
