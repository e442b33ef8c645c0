#pragma once
// What every handler shares: its span and request event, the credentials it takes from the
// request, and the mappings of failures to gRPC statuses (each logs once, at ERROR).

#include "server/dispatch/status.h"

#include <string>
#include <string_view>

#include <google/protobuf/message.h>

#include "core/error.h"
#include "helpers/log/log.h"
#include "server/db_datastore/datastore_error.h"
#include "server/db_datastore/records.h"
#include "tvk_borehole.pb.h"

namespace tvk::handlers {

inline constexpr std::string_view kTarget = "tvk_borehole_server";

// The handler's span (INFO, no fields), a child of the current span.
log::Span open_handler_span(std::string_view name);

// The DEBUG event "{prefix}({debug text of the request})".
void log_request(std::string_view prefix, const google::protobuf::Message& request);

// The request's credentials, or INVALID_ARGUMENT "Missing credentials" when it carries none.
template <class Request>
Result<datastore::Credentials, dispatch::Status> take_credentials(const Request& request);
Result<datastore::Credentials, dispatch::Status> credentials_from(const tvk_borehole::Credentials* credentials);

template <class Request>
Result<datastore::Credentials, dispatch::Status> take_credentials(const Request& request) {
  return credentials_from(request.has_credentials() ? &request.credentials() : nullptr);
}

// A failed datastore operation: NOT_FOUND "Not found", INTERNAL "Internal error", INTERNAL
// "Failed to parse las: {}", a status carried from where it was made, or INTERNAL
// "Internal Error: {}" with the report's own message.
dispatch::Status map_error_report(datastore::Report report);

// INVALID_ARGUMENT "Srs transformation error: {}".
dispatch::Status map_transform_error(std::string text);

}  // namespace tvk::handlers
