#include "server/borehole_logs/log_values.h"

#include <algorithm>
#include <map>

#include "helpers/log/log.h"
#include "helpers/log/quoted.h"
#include "server/borehole_logs/curve_values.h"

namespace tvk::borehole_logs {

std::optional<std::string> match_requested_log(std::string_view borehole_id,
                                               const std::optional<std::vector<std::string>>& allowed,
                                               const datastore::LogValuesRequest& pair) {
  if (pair.borehole.id != borehole_id) return std::nullopt;
  if (allowed && std::find(allowed->begin(), allowed->end(), pair.log_name) == allowed->end()) return std::nullopt;
  return pair.log_name;
}

Result<void, datastore::Report> append_las_log_values(const LasSource& source, const las::ParsedLas& las,
                                                      const std::vector<datastore::LogValuesRequest>& requests,
                                                      std::vector<datastore::LogValuesRecord>& records) {
  std::vector<std::string> names;
  for (const auto& pair : requests) {
    if (auto name = match_requested_log(source.borehole_id, source.permitted_logs, pair)) {
      names.push_back(std::move(*name));
    }
  }
  auto curves = las_curve_values(las, source.borehole_id, std::move(names));
  if (!curves) return unexpected(std::move(curves).error());
  while (auto record = curves->next()) records.push_back(std::move(*record));
  return {};
}

Result<void, datastore::Report> check_all_found(const std::vector<datastore::LogValuesRequest>& requests,
                                                const std::vector<datastore::LogValuesRecord>& records) {
  using Key = std::pair<std::string_view, std::string_view>;
  std::map<Key, bool> found;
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
