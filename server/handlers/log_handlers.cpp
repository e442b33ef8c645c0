// ListLogsForBoreholes, GetLogValuesForBoreholes and GetLogOverview.
#include <unordered_set>

#include "core/keyed_hash.h"
#include "server/borehole_logs/held_log_values.h"
#include "server/borehole_logs/log_values.h"
#include "server/handlers/borehole_service_impl.h"
#include "server/handlers/handler_support.h"

namespace tvk::handlers {
namespace pb = tvk_borehole;
namespace {

// Description and unit are optional and stay unset in the message when the record has none.
void fill_log_info(pb::LogInfo& out, datastore::LogInfo info) {
  out.set_name(std::move(info.name));
  if (info.description) out.set_description(std::move(*info.description));
  if (info.unit) out.set_unit(std::move(*info.unit));
}

// Indexing the map creates an empty entry for a new key, which is then filled in place. An entry
// without a unit leaves that field unset.
void fill_header_map(google::protobuf::Map<std::string, pb::LasHeaderEntry>& out, datastore::LasHeaderMap entries) {
  for (auto& [key, entry] : entries) {
    pb::LasHeaderEntry& e = out[key];
    e.set_description(std::move(entry.description));
    if (entry.unit) e.set_unit(std::move(*entry.unit));
    e.set_value(std::move(entry.value));
  }
}

// Puts all logs of one borehole into a single message, together with the two header maps, which
// share one conversion.
pb::BoreholeLogList borehole_logs_to_message(datastore::BoreholeLogsRecord record) {
  pb::BoreholeLogList m;
  m.set_borehole_id(std::move(record.borehole_id));
  for (auto& log : record.logs) fill_log_info(*m.add_logs(), std::move(log));
  fill_header_map(*m.mutable_parameter_information(), std::move(record.parameter_information));
  fill_header_map(*m.mutable_well_information(), std::move(record.well_information));
  if (record.other_information) m.set_other_information(std::move(*record.other_information));
  return m;
}

// Writes one borehole log into a message that may still hold the record sent before. Both the
// values and the depths are reached through pointers that must not be null.
void log_values_to_message(datastore::BoreholeLogValues record, pb::BoreholeLogValues& m) {
  // Values and depths are appended below, so without this the previous record's entries would stay
  // in front of the new ones.
  m.Clear();
  m.set_borehole_id(std::move(record.borehole_id));
  fill_log_info(*m.mutable_log(), std::move(record.log));
  const auto& values = *record.values;
  m.mutable_values()->Reserve(static_cast<int>(values.size()));
  for (const auto& v : values) {
    // An entry is added even when the value is missing, so that later values keep their index:
    // 1.5, missing, 2.0 becomes three entries with the middle one unset.
    pb::LogValue* value = m.add_values();
    if (v) value->set_value(*v);
  }
  m.mutable_depths()->Add(record.depths->begin(), record.depths->end());
}

// The records of log values as their reply sends them, with the bytes they still hold.
class LogValuesReply {
 public:
  explicit LogValuesReply(std::vector<datastore::BoreholeLogValues> records) : records_(std::move(records)) {}

  // Called once per item: no status means the item was filled and more may follow, while OK means
  // the records are used up and the item was left alone.
  std::optional<rpc::Status> operator()(pb::BoreholeLogValues& item) {
    if (records_.empty()) return rpc::Status::OK;
    log_values_to_message(records_.take(), item);
    return std::nullopt;
  }

  std::size_t held_bytes() const { return records_.held_bytes(); }

 private:
  borehole_logs::HeldLogValues records_;
};

// Regroups the name, description and unit into a LogInfo so that the same filler serves here too.
pb::LogOverview log_overview_to_message(datastore::LogOverview entry) {
  pb::LogOverview m;
  fill_log_info(*m.mutable_log(),
                datastore::LogInfo{std::move(entry.name), std::move(entry.description), std::move(entry.unit)});
  // Tests for presence, not for the number, so a minimum of 0 is still set.
  if (entry.min_value) m.set_min_value(*entry.min_value);
  if (entry.max_value) m.set_max_value(*entry.max_value);
  return m;
}

}  // namespace

// Resolves the ids to boreholes first, then fetches the logs of those boreholes.
rpc::Status BoreholeServiceImpl::list_logs_for_boreholes(dispatch::CallContext&,
                                                         const pb::ListLogsForBoreholesRequest& request,
                                                         dispatch::ReplyStream<pb::BoreholeLogList>& reply) const {
  auto credentials = take_credentials(request);
  if (!credentials) return credentials.error();
  // The ids go on as given; a repeated id is not removed here.
  std::vector<std::string> ids(request.ids().begin(), request.ids().end());
  // Passed without a move, since the log fetch below uses the same credentials.
  auto boreholes = datastore_->fetch_boreholes_by_ids(std::move(ids), *credentials);
  if (!boreholes) return map_error_report(std::move(boreholes).error());
  auto records = datastore_->fetch_logs(std::move(*boreholes), std::move(*credentials));
  if (!records) return map_error_report(std::move(records).error());
  return send_converted(std::move(*records), reply, borehole_logs_to_message);
}

// Reads the requested logs twice: first for the distinct boreholes to fetch, then for the full
// list of borehole and log names, which is paired with the fetched boreholes before any values are
// read.
rpc::Status BoreholeServiceImpl::get_log_values_for_boreholes(
    dispatch::CallContext&, const pb::GetLogValuesForBoreholesRequest& request,
    dispatch::ReplyStream<pb::BoreholeLogValues>& reply) const {
  // Each borehole once, however many of its logs are requested.
  std::vector<std::string> ids;
  // Holds views into the request's own strings, which stay valid because the request is not
  // changed during the call.
  std::unordered_set<std::string_view, KeyedHash, std::equal_to<>> named;
  for (const auto& r : request.requested_logs()) {
    // The insert succeeds only the first time an id is seen, so ids keep the order of first
    // mention: requests for B1, B2 and B1 again give B1, B2.
    if (named.insert(r.borehole_id()).second) ids.push_back(r.borehole_id());
  }
  auto credentials = take_credentials(request);
  if (!credentials) return credentials.error();
  auto boreholes = datastore_->fetch_boreholes_by_ids(std::move(ids), *credentials);
  if (!boreholes) return map_error_report(std::move(boreholes).error());

  std::vector<borehole_logs::RequestedLogName> requested;
  requested.reserve(static_cast<std::size_t>(request.requested_logs_size()));
  // Here every requested log counts, so a borehole appears once for each of its logs.
  for (const auto& r : request.requested_logs()) requested.push_back({r.borehole_id(), r.log_name()});
  auto pairs = borehole_logs::pair_requested_logs(requested, std::move(*boreholes), build_budget_);
  if (!pairs) return map_error_report(std::move(pairs).error());
  auto records = datastore_->fetch_log_values(std::move(*pairs), std::move(*credentials));
  if (!records) return map_error_report(std::move(records).error());
  return dispatch::send_paced(reply, LogValuesReply(std::move(*records)));
}

// The request is empty, so there is neither a filter nor credentials to read, just one fetch and
// the conversion.
rpc::Status BoreholeServiceImpl::get_log_overview(dispatch::CallContext&, const google::protobuf::Empty&,
                                                  dispatch::ReplyStream<pb::LogOverview>& reply) const {
  auto entries = datastore_->fetch_log_overview();
  if (!entries) return map_error_report(std::move(entries).error());
  return send_converted(std::move(*entries), reply, log_overview_to_message);
}

}  // namespace tvk::handlers
