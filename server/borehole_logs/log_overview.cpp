/*
 * Reduces each log to the range of its values, then folds entries of the same name into one.
 * append_las_overview adds the entries of one document to the caller's vector, so several
 * documents can share it, and merge_log_overview runs once they are all there. Both steps widen
 * ranges through the same two helpers, so absent values and NaN are treated alike in each.
 */
#include "server/borehole_logs/log_overview.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "server/borehole_logs/curve_values.h"
#include "server/borehole_logs/log_listing.h"

namespace tvk::borehole_logs {
namespace {

// The smaller (or larger) of two optional bounds: an absent one or a NaN gives way to the other.
template <class Pick>
std::optional<double> join(std::optional<double> a, std::optional<double> b, Pick pick) {
  // A NaN is kept over an absent bound, so the result is NaN only when no number was met. The
  // values NaN, 2, NaN, 1 give the minima NaN, 2, 2, 1.
  if (!a || std::isnan(*a)) return b ? b : a;
  if (!b || std::isnan(*b)) return a;
  // Both are numbers here. std::min and std::max return their first argument when either is NaN,
  // so without the checks above the result would depend on the order of the values.
  return pick(*a, *b);
}

std::optional<double> lower(std::optional<double> a, std::optional<double> b) {
  return join(a, b, [](double x, double y) { return std::min(x, y); });
}
std::optional<double> upper(std::optional<double> a, std::optional<double> b) {
  return join(a, b, [](double x, double y) { return std::max(x, y); });
}

}  // namespace

datastore::LogOverview overview_of(datastore::LogValuesRecord record) {
  datastore::LogOverview entry{std::nullopt, std::nullopt, std::move(record.log.name),
                               std::move(record.log.description), std::move(record.log.unit)};
  // The bounds start absent and stay so for an empty column or one without present values.
  for (const auto& v : *record.values) {
    entry.min_value = lower(entry.min_value, v);
    entry.max_value = upper(entry.max_value, v);
  }
  return entry;
}

Result<void, datastore::Report> append_las_overview(const LasSource& source, const las::ParsedLas& las,
                                                    std::vector<datastore::LogOverview>& entries,
                                                    runtime::MemoryBudget& budget) {
  std::vector<std::string> names;
  for (auto& info : describe_las_curves(las.curves, std::nullopt)) names.push_back(std::move(info.name));
  // An entry takes over its record's texts; the record's values go once the entry is made.
  return each_curve_values(las, source.borehole_id, std::move(names), budget, [&](datastore::LogValuesRecord record) {
    entries.push_back(overview_of(std::move(record)));
  });
}

std::vector<datastore::LogOverview> merge_log_overview(std::vector<datastore::LogOverview> entries) {
  std::vector<datastore::LogOverview> merged;
  std::unordered_map<std::string, std::size_t> by_name;
  for (auto& e : entries) {
    // The position is taken before the push, so it is the one the entry is about to get. The key
    // is a copy of the name and survives the move of the entry.
    auto [it, inserted] = by_name.try_emplace(e.name, merged.size());
    if (inserted) {
      merged.push_back(std::move(e));
      continue;
    }
    // Found by position, since a pointer into `merged` would dangle once the vector grows.
    auto& kept = merged[it->second];
    kept.min_value = lower(kept.min_value, e.min_value);
    kept.max_value = upper(kept.max_value, e.max_value);
  }
  // Names are unique by now, so an unstable sort has just one possible outcome.
  std::sort(merged.begin(), merged.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return merged;
}

}  // namespace tvk::borehole_logs
