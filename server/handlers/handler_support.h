#pragma once
// What every handler shares: its span and request event (opened for it by the prologue of its
// method, BoreholeServiceImpl::prologue), the credentials it takes from the request, and the mappings
// of failures to gRPC statuses (each logs once, at ERROR).

#include "server/grpc/status.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <google/protobuf/message.h>

#include "core/error.h"
#include "core/filter.h"
#include "core/language_id.h"
#include "helpers/log/log.h"
#include "server/datastore_api/datastore_error.h"
#include "server/datastore_api/records.h"
#include "server/dispatch/paced_reply.h"
#include "tvk_borehole.pb.h"

namespace tvk::handlers {

inline constexpr std::string_view kTarget = "tvk_borehole_server";

// The handler's span (INFO, no fields), a child of the current span.
log::Span open_handler_span(std::string_view name);

// The DEBUG event "{prefix}({debug text of the request})".
void log_request(std::string_view prefix, const google::protobuf::Message& request);

// The request's credentials, or INVALID_ARGUMENT "Missing credentials" when it carries none.
template <class Request>
Result<datastore::Credentials, rpc::Status> take_credentials(const Request& request);
Result<datastore::Credentials, rpc::Status> credentials_from(const tvk_borehole::Credentials* credentials);

template <class Request>
Result<datastore::Credentials, rpc::Status> take_credentials(const Request& request) {
  return credentials_from(request.has_credentials() ? &request.credentials() : nullptr);
}

// A failed datastore operation: NOT_FOUND "Not found", INTERNAL "Internal error", INTERNAL
// "Failed to parse las: {}", a status carried from where it was made, or INTERNAL
// "Internal Error: {}" with the report's own message. A call that has ended gets CANCELLED, unlogged.
rpc::Status map_error_report(datastore::Report report);

// The identifiers of a request, in request order, repetitions and empty ones kept.
inline std::vector<std::string> copy_ids(const google::protobuf::RepeatedPtrField<std::string>& ids) {
  return std::vector<std::string>(ids.begin(), ids.end());
}

// The request's language identifier, or INVALID_ARGUMENT "Failed to parse language identifier: {}"
// (logged as every caller reports it).
Result<LanguageId, rpc::Status> parse_request_language(std::string_view text);

// INVALID_ARGUMENT "Invalid filter json: {}" with the JSON reader's text; nothing is logged.
rpc::Status invalid_filter_json(const Error& e);

// The request's optional `filter_json`: absent is no filter, present (even empty) is parsed.
template <class Request>
Result<std::optional<Filter>, rpc::Status> optional_filter(const Request& request) {
  if (!request.has_filter_json()) return std::optional<Filter>{};
  auto parsed = parse_filter_json(request.filter_json());
  if (!parsed) return unexpected(invalid_filter_json(parsed.error()));
  return std::optional<Filter>(std::move(*parsed));
}

// INVALID_ARGUMENT "Srs transformation error: {}".
rpc::Status map_transform_error(std::string text);

// Sends one message per record, made by `convert(Record)` only when its turn comes.
template <class Record, class Item, class Convert>
rpc::Status send_converted(std::vector<Record> records, dispatch::ReplyStream<Item>& reply, Convert convert) {
  return dispatch::send_each(reply, std::move(records),
                             [convert](Record&& record, Item& item) { item = convert(std::move(record)); });
}

}  // namespace tvk::handlers
