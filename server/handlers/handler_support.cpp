/*
 * Runs the shared steps around an operation. The prologue reads a method's table entry and opens
 * the span and request event named there, then hands the open span back in a scope that the caller
 * holds while the operation runs. Inside it, handlers take credentials, parse languages and turn
 * failures into the status they return. Failures of the datastore and of coordinate transformation
 * are logged here as well, so a handler only has to return the result.
 */
#include "server/handlers/handler_support.h"

#include "core/cancellation.h"
#include "database/locale_error_report.h"
#include "server/dispatch/debug_text.h"
#include "server/handlers/borehole_service_impl.h"

namespace tvk::handlers {

log::Span open_handler_span(std::string_view name) { return log::Span::open(log::Level::Info, kTarget, name); }

// The span and the request event are independent: a method may name both, one or neither. With
// neither, the returned scope holds no entered span and nothing is logged.
dispatch::OperationScope BoreholeServiceImpl::prologue(const dispatch::Method& method,
                                                       const google::protobuf::Message& request) const {
  dispatch::OperationScope scope;
  if (!method.prologue.span.empty()) {
    // The span is stored in the scope before it is entered, so that it and its entry last as long
    // as the caller keeps the scope.
    scope.span = open_handler_span(method.prologue.span);
    scope.entered.emplace(scope.span.enter());
  }
  // Comes after the span is entered, so that the event is recorded inside it.
  if (!method.prologue.request_event.empty()) log_request(method.prologue.request_event, request);
  return scope;
}

void log_request(std::string_view prefix, const google::protobuf::Message& request) {
  if (!log::enabled(log::Level::Debug, kTarget)) return;
  std::string message(prefix);
  message += '(';
  message += dispatch::debug_text(request);
  message += ')';
  log::event(log::Level::Debug, kTarget, message);
}

Result<datastore::Credentials, rpc::Status> credentials_from(const tvk_borehole::Credentials* c) {
  // A null pointer stands for a request without credentials; a present message with empty fields
  // passes.
  if (c == nullptr) return unexpected(rpc::Status(rpc::StatusCode::INVALID_ARGUMENT, "Missing credentials"));
  datastore::Credentials out;
  out.tvk_user = c->tvk_user();
  out.tvk_groups.assign(c->tvk_groups().begin(), c->tvk_groups().end());
  if (c->has_web_user()) out.web_user = c->web_user();
  return out;
}

// Order decides the answer: cancellation first, before anything is logged, then a datastore error,
// then a carried status, and last the INTERNAL fallback.
rpc::Status map_error_report(datastore::Report report) {
  // A call that has ended failed only because it stopped; its client hears nothing more.
  if (current_work_cancelled()) return rpc::Status(rpc::StatusCode::CANCELLED, "");
  const std::string full = report.full_text();
  auto span = log::Span::open(log::Level::Info, kTarget, "map_error_report", {{"e", log::Display{full}}});
  auto entered = span.enter();
  log::event(log::Level::Error, kTarget, "", {{"e", log::Display{full}}});
  if (const auto* e = report.datastore_error()) {
    switch (e->kind()) {
      case datastore::DatastoreError::Kind::NotFound: return rpc::Status(rpc::StatusCode::NOT_FOUND, "Not found");
      case datastore::DatastoreError::Kind::Internal: return rpc::Status(rpc::StatusCode::INTERNAL, "Internal error");
      case datastore::DatastoreError::Kind::FailedToParseLas:
        return rpc::Status(rpc::StatusCode::INTERNAL, "Failed to parse las: " + e->text());
    }
  }
  if (const auto* s = report.carried_status()) {
    return rpc::Status(s->code, s->message);
  }
  // Uses the outer message alone: "Record not found" under the context "loading layers" answers
  // "Internal Error: loading layers".
  return rpc::Status(rpc::StatusCode::INTERNAL, "Internal Error: " + report.message());
}

Result<LanguageId, rpc::Status> parse_request_language(std::string_view text) {
  auto parsed = parse_language_id(text);
  if (!parsed) {
    // The whole client message comes from the locale report; no prefix is added here.
    return unexpected(rpc::Status(rpc::StatusCode::INVALID_ARGUMENT, db::report_locale_error(parsed.error())));
  }
  return std::move(*parsed);
}

rpc::Status invalid_filter_json(const Error& e) {
  return rpc::Status(rpc::StatusCode::INVALID_ARGUMENT, "Invalid filter json: " + e.message);
}

rpc::Status map_transform_error(std::string text) {
  auto span = log::Span::open(log::Level::Info, kTarget, "map_transform_error", {{"e", text}});
  auto entered = span.enter();
  std::string message = "Srs transformation error: " + text;
  // Event and status share one string, so log and client show the same text; it is moved only
  // after logging.
  log::event(log::Level::Error, kTarget, message);
  return rpc::Status(rpc::StatusCode::INVALID_ARGUMENT, std::move(message));
}

}  // namespace tvk::handlers
