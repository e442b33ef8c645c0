#include "server/exports/layer_las.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "las_writer/number_format.h"
#include "server/exports/las_file_writer.h"

namespace tvk::exports {
namespace {

using datastore::CarriedStatus;
using datastore::DsResult;
using datastore::ExportedLasFile;
using datastore::LayerRecord;
using datastore::Report;

// ceil(x) as a count: 0 for negative and NaN, the largest count beyond it.
std::uint64_t ceil_count(double x) {
  const double c = std::ceil(x);
  if (!(c > 0)) return 0;
  if (c >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(c);
}

Report invalid_argument(std::string message) {
  return Report::from(CarriedStatus{rpc::StatusCode::INVALID_ARGUMENT, std::move(message)});
}

std::size_t number_length(double v) { return las::format_las_number(v, std::nullopt).size(); }

// The longest text of a number of at most 17 significant digits whose magnitude lies between
// `smallest` and `largest` (both above zero), written without an exponent: a sign, the integer
// digits or "0." and the zeros after the point, the digits. log10 may round either way: one
// digit more at each end.
std::size_t longest_positional_text(double smallest, double largest) {
  const int high = static_cast<int>(std::floor(std::log10(largest))) + 1;
  const int low = static_cast<int>(std::floor(std::log10(smallest))) - 1;
  std::size_t longest = 1 + 17 + 1;
  if (high >= 0) longest = std::max<std::size_t>(longest, 1 + std::max(high + 1, 17) + 1);
  if (low < 0) longest = std::max<std::size_t>(longest, 19 - low);
  return longest;
}

// The longest text of a grid depth top + j * step, j = 0 ... n, without making them: the two ends
// as written, and between them numbers no smaller in magnitude (zero aside) than the finer unit
// of top and step, of which every sum of the two is a multiple; no sample but top is nearer zero
// than step when top is zero, nor nearer than the nearer end when the grid keeps one sign.
std::size_t longest_depth_text(double top, double step, std::uint64_t n) {
  const double stop = top + static_cast<double>(n) * step;  // as the last sample is made
  const std::size_t ends = std::max(number_length(top), number_length(stop));
  if (n < 2) return ends;
  const auto unit = [](double x) { return std::nextafter(std::fabs(x), INFINITY) - std::fabs(x); };
  double smallest = std::min(unit(top), unit(step));
  if (top > 0) {
    smallest = top;
  } else if (stop < 0) {
    smallest = -stop;
  } else if (top == 0) {
    smallest = step;
  }
  return std::max(ends, longest_positional_text(smallest, std::max(std::fabs(top), std::fabs(stop))));
}

Report entry_failure(const las::EntryValidationError& e) {
  return Report::from(Error::make("Invalid LAS entry: " + e.message()));
}

// The grid samples j = 0 ... n, each with the values of the layer that owns it.
class LayerSamples final : public LasData {
 public:
  LayerSamples(double top, double step, std::uint64_t n, std::vector<std::uint64_t> first_sample,
               std::vector<std::vector<double>> layer_values)
      : top_(top), step_(step), n_(n), first_(std::move(first_sample)), values_(std::move(layer_values)) {}

  std::size_t index_count() const override { return n_ + 1; }
  double index_value(std::size_t j) const override { return top_ + static_cast<double>(j) * step_; }
  std::size_t line_count() const override { return n_ + 1; }
  void line_values(std::size_t j, std::vector<double>& out) const override {
    // The owner is the last layer whose first sample is at or before j.
    auto it = std::upper_bound(first_.begin(), first_.end(), static_cast<std::uint64_t>(j));
    out = values_[static_cast<std::size_t>(it - first_.begin()) - 1];
  }

 private:
  double top_;
  double step_;
  std::uint64_t n_;
  std::vector<std::uint64_t> first_;
  std::vector<std::vector<double>> values_;
};

// Keys in the order they first appear, each with its position.
struct OrderedKeys {
  std::vector<const std::string*> keys;
  std::unordered_map<std::string_view, std::size_t> position;

  void add(const std::string& key) {
    if (position.try_emplace(key, keys.size()).second) keys.push_back(&key);
  }
};

}  // namespace

bool usable_step(double step) { return std::isfinite(step) && step > 0; }

namespace {

Report write_failure(const std::string& borehole_id, const las::LasWriteError& e) {
  return Report::from(
      Error::make("Failed to write the layer LAS file of borehole " + borehole_id + ": " + e.message()));
}

}  // namespace

DsResult<LayerFilePlan> plan_layer_las(const std::string& borehole_id, const std::vector<LayerRecord>& layers,
                                       bool include_strat, bool include_litho, const LayerLasContext& context) {
  LayerFilePlan plan;
  plan.borehole_id = borehole_id;
  plan.include_strat = include_strat;
  plan.include_litho = include_litho;
  las::LasDocument& doc = plan.doc;
  add_borehole_well_entries(doc, context.well_entries.at(borehole_id));
  auto null_value = las_null_value(doc);
  if (!null_value) return unexpected(Report::from(Error::make(null_value.error().message())));
  const double null = *null_value;

  auto depth = new_las_curve_entry("DEPTH", "M", "DEPTH");
  if (!depth) return unexpected(entry_failure(depth.error()));
  doc.curves.push_back(std::move(*depth));

  double step = context.default_step;
  if (auto it = context.steps.find(borehole_id); it != context.steps.end()) step = it->second;
  if (!usable_step(step)) {
    return unexpected(invalid_argument("Invalid default_step " + las::format_las_number(step, std::nullopt) +
                                       ": the layer data need a positive sampling step"));
  }

  const double top = layers.front().depth_from;
  const double bottom = layers.back().depth_to;
  const std::uint64_t n = ceil_count((bottom - top) / step);
  if (n >= kMaxLayerSamples) {
    const std::string count =
        n == std::numeric_limits<std::uint64_t>::max() ? "more than " + std::to_string(n) : std::to_string(n + 1);
    return unexpected(invalid_argument("The layer data of borehole " + borehole_id + " would take " + count +
                                       " samples at the step " + las::format_las_number(step, std::nullopt) +
                                       "; at most " + std::to_string(kMaxLayerSamples) + " are written"));
  }
  std::vector<std::uint64_t> first_sample(layers.size(), 0);
  for (std::size_t i = 1; i < layers.size(); ++i) {
    const std::uint64_t c = std::min(ceil_count((layers[i].depth_from - top) / step), n + 1);
    first_sample[i] = std::max(first_sample[i - 1], c);
  }

  OrderedKeys strat;
  if (include_strat) {
    auto curve = new_las_curve_entry("STRAT", "", "STRATIGRAPHY INDEX");
    if (!curve) return unexpected(entry_failure(curve.error()));
    doc.curves.push_back(std::move(*curve));
    for (const auto& l : layers) {
      if (l.stratigraphy) strat.add(l.stratigraphy->key);
    }
    std::string other;
    for (std::size_t i = 0; i < strat.keys.size(); ++i) {
      other += "STRAT[" + std::to_string(i) +
               "] = " + without_line_breaks(display_name(context.stratigraphy_names, *strat.keys[i])) + "\n";
    }
    doc.other = std::move(other);
  }
  OrderedKeys litho;
  if (include_litho) {
    for (const auto& l : layers) {
      for (const auto& share : l.lithologies) litho.add(share.key);
    }
    for (std::size_t i = 0; i < litho.keys.size(); ++i) {
      auto curve =
          new_las_curve_entry("LITHO" + std::to_string(i), "PERCENT",
                              "LITHO " + without_line_breaks(display_name(context.lithology_names, *litho.keys[i])));
      if (!curve) return unexpected(entry_failure(curve.error()));
      doc.curves.push_back(std::move(*curve));
    }
  }

  // The values of each layer: STRAT, then the lithology shares.
  std::vector<std::vector<double>> values;
  values.reserve(layers.size());
  for (const auto& l : layers) {
    std::vector<double> row;
    if (include_strat) {
      row.push_back(l.stratigraphy ? static_cast<double>(strat.position.at(l.stratigraphy->key)) : null);
    }
    if (include_litho) {
      const std::size_t base = row.size();
      row.resize(base + litho.keys.size(), 0.0);
      std::vector<bool> seen(litho.keys.size(), false);
      for (const auto& share : l.lithologies) {
        const std::size_t k = litho.position.at(share.key);
        if (seen[k]) continue;  // the first record of a key gives its value
        seen[k] = true;
        if (share.percentage) {
          row[base + k] = *share.percentage;
        } else if (share.percentage_from && share.percentage_to) {
          row[base + k] = (*share.percentage_from + *share.percentage_to) * 0.5;
        } else {
          row[base + k] = null;
        }
      }
    }
    values.push_back(std::move(row));
  }

  // The widest cell of each column, known without a sample: the depths by their range, the
  // values by the layers'.
  std::vector<std::size_t> widest(doc.curves.size(), 0);
  widest[0] = longest_depth_text(top, step, n);
  for (const auto& row : values) {
    for (std::size_t k = 0; k < row.size(); ++k) widest[k + 1] = std::max(widest[k + 1], number_length(row[k]));
  }

  plan.samples = std::make_unique<LayerSamples>(top, step, n, std::move(first_sample), std::move(values));
  auto bound = las_text_bytes(doc, *plan.samples, widest);
  if (!bound) return unexpected(write_failure(borehole_id, bound.error()));
  plan.text_bytes = *bound;
  return plan;
}

std::string layer_data_name(const std::string& borehole_id) { return "The layer data of borehole " + borehole_id; }

ExportedLasFile layer_file_options(const LayerFilePlan& plan) {
  ExportedLasFile options;
  options.borehole_id = plan.borehole_id;
  options.include_strat = plan.include_strat;
  options.include_litho = plan.include_litho;
  return options;
}

DsResult<std::size_t> write_layer_las(const LayerFilePlan& plan, datastore::LasFileSink& files) {
  auto measured = measure_las_document(plan.doc, *plan.samples);
  if (!measured && measured.error().stopped()) return unexpected(datastore::cancelled_work());
  if (!measured) return unexpected(write_failure(plan.borehole_id, *measured.error().refusal));
  auto number = files.start(layer_file_options(plan));
  if (!number) return number;
  std::optional<Report> refused;
  auto written = measured->write_text([&](std::string_view slice) {
    auto appended = files.append(slice);
    if (!appended) refused = std::move(appended).error();
    return !refused;
  });
  if (refused) return unexpected(std::move(*refused));
  if (!written) return unexpected(datastore::cancelled_work());
  return number;
}

}  // namespace tvk::exports
