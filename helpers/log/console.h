#pragma once
// The console layer: one line per event on the standard output stream,
//   2025-03-01T12:00:00.123456Z  INFO outer{a=1}:inner: target: message k="v"
// with ANSI colours unless NO_COLOR is set to a non-empty value.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "helpers/log/filter.h"
#include "helpers/log/subscriber.h"

namespace tvk::log {

// A field value as the console shows it: text in double quotes with escapes, numbers and
// booleans plain, Display values as they are.
void append_value(std::string& out, const Value& value);

// The whole line for an event, ending in a line break. Only spans enabled for `slot` are shown.
std::string format_console_line(std::chrono::system_clock::time_point time, const EventView& event, std::size_t slot,
                                bool colour);

// True unless NO_COLOR is set to a non-empty value.
bool colour_wanted();

class ConsoleLayer final : public Layer {
 public:
  using Sink = std::function<void(std::string_view line)>;
  // The default sink writes each line to the standard output stream with one write.
  ConsoleLayer(Filter filter, bool colour, Sink sink = {});

  bool enabled(Level level, std::string_view target) const override { return filter_.enabled(level, target); }
  void on_event(const EventView& event, std::size_t slot) override;

 private:
  Filter filter_;
  bool colour_;
  Sink sink_;
};

}  // namespace tvk::log
