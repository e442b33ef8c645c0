#include "server/borehole_logs/log_values.h"

#include <unordered_set>

#include "helpers/log/log.h"
#include "helpers/log/quoted.h"
#include "server/borehole_logs/curve_values.h"

namespace tvk::borehole_logs {
namespace {

struct KeyedPairHash {
  using is_transparent = void;
  std::size_t operator()(const std::pair<std::string_view, std::string_view>& key) const {
    // Each text hashed on its own, under the process's key.
    return keyed_hash(key.first) * 31 + keyed_hash(key.second);
  }
};

}  // namespace

std::vector<datastore::LogValuesRequest> pair_requested_logs(std::span<const RequestedLogName> requested,
                                                             const std::vector<datastore::BoreholeRecord>& boreholes) {
  std::unordered_map<std::string_view, const datastore::BoreholeRecord*, KeyedHash, std::equal_to<>> by_id;
  by_id.reserve(boreholes.size());
  for (const auto& b : boreholes) by_id.try_emplace(b.id, &b);
  std::vector<datastore::LogValuesRequest> pairs;
  pairs.reserve(requested.size());
  for (const auto& r : requested) {
    auto found = by_id.find(r.borehole_id);
    if (found == by_id.end()) continue;
    pairs.push_back(datastore::LogValuesRequest{*found->second, std::string(r.log_name)});
  }
  return pairs;
}

RequestsByBorehole::RequestsByBorehole(const std::vector<datastore::LogValuesRequest>& requests) {
  for (const auto& r : requests) names_[r.borehole.id].push_back(r.log_name);
}

std::span<const std::string_view> RequestsByBorehole::names_of(std::string_view borehole_id) const {
  auto found = names_.find(borehole_id);
  if (found == names_.end()) return {};
  return found->second;
}

Result<void, datastore::Report> append_las_log_values(const LasSource& source, const las::ParsedLas& las,
                                                      const RequestsByBorehole& requests,
                                                      std::vector<datastore::LogValuesRecord>& records,
                                                      runtime::MemoryBudget* budget) {
  std::unordered_set<std::string_view, KeyedHash, std::equal_to<>> allowed;
  if (source.permitted_logs) allowed.insert(source.permitted_logs->begin(), source.permitted_logs->end());
  std::vector<std::string> names;
  for (std::string_view name : requests.names_of(source.borehole_id)) {
    if (!source.permitted_logs || allowed.contains(name)) names.emplace_back(name);
  }
  auto curves = las_curve_values(las, source.borehole_id, std::move(names), budget);
  if (!curves) return unexpected(std::move(curves).error());
  for (;;) {
    auto record = curves->next();
    if (!record) return unexpected(std::move(record).error());
    if (!*record) return {};
    records.push_back(std::move(**record));
  }
}

Result<void, datastore::Report> check_all_found(const std::vector<datastore::LogValuesRequest>& requests,
                                                const std::vector<datastore::LogValuesRecord>& records) {
  using Key = std::pair<std::string_view, std::string_view>;
  std::unordered_map<Key, bool, KeyedPairHash> found;
  found.reserve(requests.size());
  std::vector<Key> order;  // the missing pairs are named in request order
  for (const auto& r : requests) {
    if (found.emplace(Key{r.borehole.id, r.log_name}, false).second) order.push_back({r.borehole.id, r.log_name});
  }
  for (const auto& record : records) {
    auto it = found.find(Key{record.borehole_id, record.log.name});
    if (it == found.end()) return unexpected(datastore::Report::from(datastore::DatastoreError::not_found()));
    it->second = true;
  }
  std::string missing;
  for (const auto& key : order) {
    if (found[key]) continue;
    missing += missing.empty() ? "[(" : ", (";
    missing += quoted(key.first) + ", " + quoted(key.second) + ")";
  }
  if (missing.empty()) return {};
  log::event(log::Level::Error, kLogTarget, "Not found logs: " + missing + "]");
  return unexpected(datastore::Report::from(datastore::DatastoreError::not_found()));
}

}  // namespace tvk::borehole_logs
