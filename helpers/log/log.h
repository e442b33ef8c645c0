#pragma once
// The structured logging facility: events and spans with named fields, a level and a target
// (a literal module name such as "tvk_borehole_core::types").

#include <cstdint>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tvk::log {

enum class Level : std::uint8_t { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };

// A value shown as it is, without quotes: a value's debug form, an identifier, a duration.
struct Display {
  std::string text;
};

// Text values (std::string) are shown in double quotes on the console.
using Value = std::variant<bool, std::int64_t, std::uint64_t, double, std::string, Display>;

struct Field {
  std::string name;
  Value value;
};
using Fields = std::vector<Field>;

// True when some installed layer would record an event or span of this level and target.
// Callers with costly fields check it first.
bool enabled(Level level, std::string_view target);

void event(Level level, std::string_view target, std::string_view message, Fields fields = {},
           std::source_location loc = std::source_location::current());

struct SpanData;

// A span handle. Copies refer to the same span; the span closes when the last handle goes.
class Span {
 public:
  Span() = default;  // a disabled span: recording into it and entering it do nothing

  // Opens a span whose parent is the current span of this thread.
  static Span open(Level level, std::string_view target, std::string_view name, Fields fields = {},
                   std::source_location loc = std::source_location::current());
  // The innermost span entered on this thread (a disabled span when there is none).
  static Span current();

  bool is_enabled() const noexcept { return data_ != nullptr; }
  // Sets a field, replacing a field of the same name.
  void record(std::string_view name, Value value) const;

  // Makes the span current on this thread until the guard goes.
  class Entered {
   public:
    explicit Entered(std::shared_ptr<SpanData> data);
    Entered(const Entered&) = delete;
    Entered& operator=(const Entered&) = delete;
    Entered(Entered&& other) noexcept;
    Entered& operator=(Entered&&) = delete;
    ~Entered();

   private:
    std::shared_ptr<SpanData> data_;
  };
  [[nodiscard]] Entered enter() const { return Entered(data_); }

  const std::shared_ptr<SpanData>& data() const noexcept { return data_; }
  explicit Span(std::shared_ptr<SpanData> data) : data_(std::move(data)) {}

 private:
  std::shared_ptr<SpanData> data_;
};

// Test support: while a capture lives, every event is recorded (whatever the filter says).
struct CapturedEvent {
  Level level;
  std::string target;
  std::string message;
  Fields fields;
  std::vector<std::string> spans;  // names of the enclosing spans, outermost first
};

class ScopedCapture {
 public:
  ScopedCapture();
  ~ScopedCapture();
  ScopedCapture(const ScopedCapture&) = delete;
  ScopedCapture& operator=(const ScopedCapture&) = delete;
  std::vector<CapturedEvent> events() const;
  // Events of one target, in order.
  std::vector<CapturedEvent> events_of(std::string_view target) const;
};

std::string_view level_name(Level level);

}  // namespace tvk::log
