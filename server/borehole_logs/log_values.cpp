/*
 * Follows requested logs from their names to the check that each was answered. The names are first
 * paired with borehole records, the pairs are then regrouped by borehole so that each source can
 * pick out its own, and the records gathered from the sources are finally compared with the pairs.
 * That check belongs after the last source, since a pair without a record counts as missing. The
 * lookup tables hold views, so the strings behind them must stay alive and unmoved while a table
 * is in use.
 */
#include "server/borehole_logs/log_values.h"

#include <unordered_set>

#include "helpers/log/log.h"
#include "helpers/log/quoted.h"
#include "server/borehole_logs/curve_values.h"
#include "server/datastore_api/memory_room.h"

namespace tvk::borehole_logs {
namespace {

struct KeyedPairHash {
  using is_transparent = void;
  // Multiplying one hash keeps the sum from being symmetric, so (A, B) and (B, A) do not collide
  // as a matter of course.
  std::size_t operator()(const std::pair<std::string_view, std::string_view>& key) const {
    // Each text hashed on its own, under the process's key.
    return keyed_hash(key.first) * 31 + keyed_hash(key.second);
  }
};

}  // namespace

// Counts a request slot and the name's text for each log, and one shared block for each borehole,
// requested or not. Three logs over two boreholes count three slots and two blocks. The texts
// inside the borehole records are moved, not copied, so they add nothing.
std::size_t log_pairs_bytes(std::span<const RequestedLogName> requested, std::size_t boreholes) {
  // A shared record lives in one block with its counts.
  constexpr std::size_t shared_record = sizeof(datastore::BoreholeRecord) + 2 * sizeof(long) + sizeof(void*);
  std::size_t bytes = requested.size() * sizeof(datastore::LogValuesRequest) + boreholes * shared_record;
  for (const auto& r : requested) bytes += datastore::text_bytes(r.log_name);
  return bytes;
}

datastore::DsResult<std::vector<datastore::LogValuesRequest>> pair_requested_logs(
    std::span<const RequestedLogName> requested, std::vector<datastore::BoreholeRecord> boreholes,
    runtime::MemoryBudget& budget) {
  // The room is taken before anything is built, and the local holds it until the function returns.
  auto room = datastore::take_room(budget, log_pairs_bytes(requested, boreholes.size()), "The log pairs requested");
  if (!room) return unexpected(std::move(room).error());
  std::vector<std::shared_ptr<const datastore::BoreholeRecord>> shared;
  shared.reserve(boreholes.size());
  std::unordered_map<std::string_view, std::size_t, KeyedHash, std::equal_to<>> by_id;
  by_id.reserve(boreholes.size());
  for (auto& b : boreholes) {
    shared.push_back(std::make_shared<const datastore::BoreholeRecord>(std::move(b)));
    // The key must view the id in the shared record, because `b` has been moved from. That record
    // sits in its own heap block, so the view stays valid. When two boreholes have the same id,
    // the first keeps the key.
    by_id.try_emplace(shared.back()->id, shared.size() - 1);
  }
  std::vector<datastore::LogValuesRequest> pairs;
  pairs.reserve(requested.size());
  for (const auto& r : requested) {
    auto found = by_id.find(r.borehole_id);
    // No error is raised here, so the result can be shorter than the request: B1, B3, B2, B1
    // without a borehole B3 gives three pairs, the first and last sharing one record.
    if (found == by_id.end()) continue;
    pairs.push_back(datastore::LogValuesRequest{shared[found->second], std::string(r.log_name)});
  }
  return pairs;
}

std::vector<std::string> requested_borehole_ids(const std::vector<datastore::LogValuesRequest>& requests) {
  std::unordered_set<std::string_view, KeyedHash, std::equal_to<>> seen;
  std::vector<std::string> ids;
  for (const auto& r : requests) {
    // The insertion succeeds only for an id not seen before, which drops repeats and keeps the
    // order of first mention.
    if (seen.insert(r.borehole->id).second) ids.push_back(r.borehole->id);
  }
  return ids;
}

RequestsByBorehole::RequestsByBorehole(const std::vector<datastore::LogValuesRequest>& requests) {
  // The first request of a borehole creates its list, and later ones append to it, so SP, GR, SP
  // stays three names.
  for (const auto& r : requests) names_[r.borehole->id].push_back(r.log_name);
}

std::span<const std::string_view> RequestsByBorehole::names_of(std::string_view borehole_id) const {
  auto found = names_.find(borehole_id);
  // A borehole that nobody asked for gives an empty span, not an error.
  if (found == names_.end()) return {};
  return found->second;
}

Result<void, datastore::Report> append_las_log_values(const LasSource& source, const las::ParsedLas& las,
                                                      const RequestsByBorehole& requests,
                                                      std::vector<datastore::LogValuesRecord>& records,
                                                      runtime::MemoryBudget& budget) {
  std::unordered_set<std::string_view, KeyedHash, std::equal_to<>> allowed;
  if (source.permitted_logs) allowed.insert(source.permitted_logs->begin(), source.permitted_logs->end());
  std::vector<std::string> names;
  for (std::string_view name : requests.names_of(source.borehole_id)) {
    // The optional itself is tested, not whether the set is empty: an absent list permits every
    // name, an empty one none.
    if (!source.permitted_logs || allowed.contains(name)) names.emplace_back(name);
  }
  // Called even with no names left, so that a document without a usable depth curve fails whether
  // or not its logs were wanted.
  return each_curve_values(las, source.borehole_id, std::move(names), budget,
                           [&](datastore::LogValuesRecord record) { records.push_back(std::move(record)); });
}

Result<void, datastore::Report> check_all_found(const std::vector<datastore::LogValuesRequest>& requests,
                                                const std::vector<datastore::LogValuesRecord>& records) {
  using Key = std::pair<std::string_view, std::string_view>;
  std::unordered_map<Key, bool, KeyedPairHash> found;
  found.reserve(requests.size());
  std::vector<Key> order;  // the missing pairs are named in request order
  for (const auto& r : requests) {
    // A repeated pair is entered once, so one record answers all its repeats and it is named at
    // most once as missing.
    if (found.emplace(Key{r.borehole->id, r.log_name}, false).second) order.push_back({r.borehole->id, r.log_name});
  }
  for (const auto& record : records) {
    auto it = found.find(Key{record.borehole_id, record.log.name});
    // A record that matches no pair ends the check at once, before anything is logged. Several
    // records for one pair are accepted.
    if (it == found.end()) return unexpected(datastore::Report::from(datastore::DatastoreError::not_found()));
    it->second = true;
  }
  std::string missing;
  for (const auto& key : order) {
    // Each key in `order` was put into the map above, so this lookup adds nothing.
    if (found[key]) continue;
    // The first missing pair opens the bracket, and the log call below closes it.
    missing += missing.empty() ? "[(" : ", (";
    missing += quoted(key.first) + ", " + quoted(key.second) + ")";
  }
  if (missing.empty()) return {};
  // The missing pairs are named only in the log; the error returned does not carry them.
  log::event(log::Level::Error, kLogTarget, "Not found logs: " + missing + "]");
  return unexpected(datastore::Report::from(datastore::DatastoreError::not_found()));
}

}  // namespace tvk::borehole_logs
