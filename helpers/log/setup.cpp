/*
 * Builds the list of layers from the filter text and an optional telemetry layer, then installs it
 * for the process. The same parsed filter serves both layers, and the console comes first in the
 * list.
 */
#include "helpers/log/setup.h"

#include <cstdlib>

#include "helpers/log/console.h"

namespace tvk::log {
namespace {

// Gives a layer a filter of its own, passing every other hook through.
class FilteredLayer final : public Layer {
 public:
  // Layer gives most hooks an empty default, so a hook added there must be forwarded here too or
  // the inner layer will miss it.
  FilteredLayer(std::shared_ptr<Layer> inner, Filter filter) : inner_(std::move(inner)), filter_(std::move(filter)) {}
  // Decides alone; the inner layer's own enabled() is not asked.
  bool enabled(Level level, std::string_view target) const override { return filter_.enabled(level, target); }
  void on_new_span(SpanData& s, std::size_t slot) override { inner_->on_new_span(s, slot); }
  void on_record(SpanData& s, std::size_t slot, std::string_view name, const Value& v) override {
    inner_->on_record(s, slot, name, v);
  }
  void on_enter(SpanData& s, std::size_t slot) override { inner_->on_enter(s, slot); }
  void on_exit(SpanData& s, std::size_t slot) override { inner_->on_exit(s, slot); }
  void on_close(SpanData& s, std::size_t slot) override { inner_->on_close(s, slot); }
  void on_event(const EventView& e, std::size_t slot) override { inner_->on_event(e, slot); }

 private:
  std::shared_ptr<Layer> inner_;
  Filter filter_;
};

}  // namespace

std::vector<std::shared_ptr<Layer>> compose_layers(const std::optional<std::string>& filter_text,
                                                   std::shared_ptr<Layer> telemetry, bool colour) {
  std::optional<Filter> filter;
  // Invalid text leaves the filter empty, just like an unset variable: "a=loud" gives no console,
  // and telemetry at Info.
  if (filter_text) filter = Filter::parse(*filter_text);
  std::vector<std::shared_ptr<Layer>> layers;
  if (filter) layers.push_back(std::make_shared<ConsoleLayer>(*filter, colour));
  if (telemetry)
    layers.push_back(
        std::make_shared<FilteredLayer>(std::move(telemetry), filter ? *filter : Filter::at_least(Level::Info)));
  // May be empty, which install_subscriber accepts.
  return layers;
}

Result<void> install_log_subscriber(std::shared_ptr<Layer> telemetry) {
  std::optional<std::string> text;
  if (const char* v = std::getenv(kFilterVariable)) text = v;
  return install_subscriber(compose_layers(text, std::move(telemetry), colour_wanted()));
}

}  // namespace tvk::log
