/*
 * Gives a request handler its shared steps: a span and a DEBUG event on the way in, credentials
 * copied out of the request, and a status for each failure on the way out. Failures arrive as
 * values (a datastore report, an Error or a text) and leave as a status for the handler to return.
 * Datastore and transformation failures also open a short span of their own and log one ERROR
 * event inside it, while missing credentials and a bad filter yield a status without an event
 * here.
 */
#include "server/handlers/handler_frame.h"

#include "core/cancellation.h"
#include "database/locale_error_report.h"
#include "server/dispatch/debug_text.h"

namespace tvk::handlers {

log::Span open_handler_span(std::string_view name) { return log::Span::open(log::Level::Info, kTarget, name); }

void log_request(std::string_view prefix, const google::protobuf::Message& request) {
  // Checked first, so that the request is turned into text only when DEBUG is on.
  if (!log::enabled(log::Level::Debug, kTarget)) return;
  std::string message(prefix);
  message += '(';
  message += dispatch::debug_text(request);
  message += ')';
  log::event(log::Level::Debug, kTarget, message);
}

Result<datastore::Credentials, dispatch::Status> credentials_from(const tvk_borehole::Credentials* c) {
  if (c == nullptr) return unexpected(dispatch::Status(dispatch::StatusCode::INVALID_ARGUMENT, "Missing credentials"));
  datastore::Credentials out;
  out.tvk_user = c->tvk_user();
  out.tvk_groups.assign(c->tvk_groups().begin(), c->tvk_groups().end());
  // Presence is kept apart from emptiness: a web user sent as "" gives an optional holding "", an
  // unsent one leaves it unset.
  if (c->has_web_user()) out.web_user = c->web_user();
  return out;
}

dispatch::Status map_error_report(datastore::Report report) {
  // A call that has ended failed only because it stopped; its client hears nothing more.
  if (current_work_cancelled()) return dispatch::Status(dispatch::StatusCode::CANCELLED, "");
  // The full text with its causes goes to the log only; the statuses below carry shorter texts.
  const std::string full = report.full_text();
  auto span = log::Span::open(log::Level::Info, kTarget, "map_error_report", {{"e", log::Display{full}}});
  auto entered = span.enter();
  log::event(log::Level::Error, kTarget, "", {{"e", log::Display{full}}});
  if (const auto* e = report.datastore_error()) {
    switch (e->kind()) {
      case datastore::DatastoreError::Kind::NotFound:
        return dispatch::Status(dispatch::StatusCode::NOT_FOUND, "Not found");
      case datastore::DatastoreError::Kind::Internal:
        return dispatch::Status(dispatch::StatusCode::INTERNAL, "Internal error");
      case datastore::DatastoreError::Kind::FailedToParseLas:
        return dispatch::Status(dispatch::StatusCode::INTERNAL, "Failed to parse las: " + e->text());
    }
  }
  // A status made deeper down keeps its own code, so an INVALID_ARGUMENT does not turn into
  // INTERNAL.
  if (const auto* s = report.carried_status()) {
    return dispatch::Status(s->code, s->message);
  }
  return dispatch::Status(dispatch::StatusCode::INTERNAL, "Internal Error: " + report.message());
}

Result<LanguageId, dispatch::Status> parse_request_language(std::string_view text) {
  auto parsed = parse_language_id(text);
  if (!parsed) {
    return unexpected(
        dispatch::Status(dispatch::StatusCode::INVALID_ARGUMENT, db::report_locale_error(parsed.error())));
  }
  return std::move(*parsed);
}

dispatch::Status invalid_filter_json(const Error& e) {
  return dispatch::Status(dispatch::StatusCode::INVALID_ARGUMENT, "Invalid filter json: " + e.message);
}

dispatch::Status map_transform_error(std::string text) {
  auto span = log::Span::open(log::Level::Info, kTarget, "map_transform_error", {{"e", text}});
  auto entered = span.enter();
  std::string message = "Srs transformation error: " + text;
  // Logged before the return, which moves the message away.
  log::event(log::Level::Error, kTarget, message);
  return dispatch::Status(dispatch::StatusCode::INVALID_ARGUMENT, std::move(message));
}

}  // namespace tvk::handlers
