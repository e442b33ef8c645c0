/*
 * Checks what handlers share by calling it directly and reading the captured log. The mapping
 * tests compare a returned status with the single event logged under kTarget. The prologue test
 * looks up real entries of the method list, holds the returned scope around a marker event and
 * inspects the spans of each event. The credentials test checks that absent and empty are told
 * apart.
 */
#include "server/handlers/handler_support.h"

#include <gtest/gtest.h>

#include "server/handlers/borehole_service_impl.h"

namespace tvk::handlers {
namespace {

using datastore::DatastoreError;
using datastore::Report;

// Skips fields of other names and value types, and gives "" when nothing fits, so a missing field
// shows up as a failed comparison.
std::string field(const log::CapturedEvent& e, const std::string& name) {
  for (const auto& f : e.fields) {
    if (f.name != name) continue;
    if (const auto* d = std::get_if<log::Display>(&f.value)) return d->text;
    if (const auto* s = std::get_if<std::string>(&f.value)) return *s;
  }
  return {};
}

// The rows cover each root a report is built from here: three datastore error kinds, a carried
// status and a plain error. A carried status must come back with code and message unchanged,
// without the "Internal Error: " prefix.
TEST(MapErrorReport, StatusPerRootAndOneErrorEventWithTheWholeReport) {
  struct Case {
    Report report;
    rpc::StatusCode code;
    std::string message;
  } cases[] = {
      {Report::from(DatastoreError::not_found()), rpc::StatusCode::NOT_FOUND, "Not found"},
      {Report::from(DatastoreError::internal()), rpc::StatusCode::INTERNAL, "Internal error"},
      {Report::from(DatastoreError::failed_to_parse_las("")), rpc::StatusCode::INTERNAL, "Failed to parse las: "},
      {Report::from(DatastoreError::failed_to_parse_las("~V missing")), rpc::StatusCode::INTERNAL,
       "Failed to parse las: ~V missing"},
      {Report::from(datastore::CarriedStatus{rpc::StatusCode::INVALID_ARGUMENT,
                                             "Failed to parse language identifier: Invalid subtag"}),
       rpc::StatusCode::INVALID_ARGUMENT, "Failed to parse language identifier: Invalid subtag"},
      {Report::from(Error::make("Record not found")), rpc::StatusCode::INTERNAL, "Internal Error: Record not found"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.message);
    log::ScopedCapture capture;
    // Must precede the move in the next line; the logged field is later compared with this text.
    auto full = c.report.full_text();
    auto status = map_error_report(std::move(c.report));
    EXPECT_EQ(status.error_code(), c.code);
    EXPECT_EQ(status.error_message(), c.message);
    // The answer consists of code and message only.
    EXPECT_TRUE(status.error_details().empty());
    auto events = capture.events_of(kTarget);
    // Exactly one event, so a failure is neither lost nor logged twice; the assertion also guards
    // the indexing below.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, log::Level::Error);
    EXPECT_EQ(events[0].message, "");
    EXPECT_EQ(field(events[0], "e"), full);
    ASSERT_FALSE(events[0].spans.empty());
    EXPECT_EQ(events[0].spans.back(), "map_error_report");
  }
}

TEST(MapErrorReport, AnswersWithTheOuterMessageOnlyAndLogsTheCauses) {
  log::ScopedCapture capture;
  auto status = map_error_report(Report::from(Error::make("Record not found").context("loading layers")));
  // The inner "Record not found" must not reach the client; the checks on the log field below show
  // that it is kept there.
  EXPECT_EQ(status.error_message(), "Internal Error: loading layers");
  auto events = capture.events_of(kTarget);
  ASSERT_EQ(events.size(), 1u);
  auto e = field(events[0], "e");
  EXPECT_NE(e.find("Caused by:\n    Record not found"), std::string::npos) << e;
  EXPECT_NE(e.find("Location:"), std::string::npos) << e;
}

TEST(MapTransformError, EventMessageEqualsTheStatusMessage) {
  log::ScopedCapture capture;
  auto status = map_transform_error("Failed to create SRS from 'EPSG:99999'");
  EXPECT_EQ(status.error_code(), rpc::StatusCode::INVALID_ARGUMENT);
  EXPECT_EQ(status.error_message(), "Srs transformation error: Failed to create SRS from 'EPSG:99999'");
  auto events = capture.events_of(kTarget);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, log::Level::Error);
  // Compares the two directly, so a change to only one of them fails here.
  EXPECT_EQ(events[0].message, status.error_message());
  EXPECT_EQ(events[0].spans.back(), "map_transform_error");
}

// Each kind of row the method list has: the span is current until the scope goes, the request
// event comes inside it.
TEST(Prologue, OpensTheSpanAndLogsTheRequestItsMethodNames) {
  struct Case {
    const char* method;
    std::vector<std::string> span;  // the spans around the operation
    std::string event;              // "": no request event
  };
  // The rows cover span with event, span alone, event alone and neither. In the row for layers
  // with path the event name ends in "paths" and the span name does not, so each must be read from
  // its own entry.
  const Case cases[] = {
      {"ListBoreholes", {"list_boreholes"}, "list_boreholes"},
      {"GetBoreholeCount", {"get_borehole_count"}, ""},
      {"ListBoreholesByFilter", {}, "list_boreholes_by_filter"},
      {"ListBoreholesWithLayersWithPath",
       {"list_boreholes_with_layers_with_path"},
       "list_boreholes_with_layers_with_paths"},
      {"GetLogValuesForBoreholes", {}, ""},
      {"GetLithologyTextures", {}, ""},  // its handler opens its own span
  };
  // The null datastore is enough because the prologue reads only the method entry and the request.
  const BoreholeServiceImpl server(nullptr, runtime::unbounded_budget());
  tvk_borehole::ListBoreholesRequest request;
  // Gives the request a value that can be looked for in the logged debug text. The same request
  // serves each row, since the prologue takes any protobuf message.
  request.set_srs("EPSG:2056");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    const dispatch::Method* method = dispatch::find_method(std::string(dispatch::service_path_prefix) + c.method);
    // A misspelt or removed method stops the test here, before the pointer is dereferenced.
    ASSERT_NE(method, nullptr);
    log::ScopedCapture capture;
    {
      // The inner block ends the scope before "after" is logged; the event between them stands for
      // the work of a handler.
      const dispatch::OperationScope scope = server.prologue(*method, request);
      log::event(log::Level::Info, kTarget, "operation");
    }
    log::event(log::Level::Info, kTarget, "after");
    const auto events = capture.events_of(kTarget);
    // Two events are the markers "operation" and "after"; a third, in front, is the request event.
    ASSERT_EQ(events.size(), c.event.empty() ? 2u : 3u);
    if (!c.event.empty()) {
      EXPECT_EQ(events[0].level, log::Level::Debug);
      EXPECT_TRUE(events[0].message.starts_with(c.event + "(") && events[0].message.ends_with(")"))
          << events[0].message;
      EXPECT_NE(events[0].message.find("EPSG:2056"), std::string::npos) << events[0].message;
      // Equal spans show that the request event was logged after the span was entered. For
      // ListBoreholesByFilter both lists are empty.
      EXPECT_EQ(events[0].spans, c.span);
    }
    // Second from the end is "operation" whether there are two events or three: index 0 or 1.
    EXPECT_EQ(events[events.size() - 2].spans, c.span);
    // Once the scope is gone, no span may remain current.
    EXPECT_TRUE(events.back().spans.empty());
  }
}

// Three stages on one request: no credentials, credentials with no field set, then all fields
// filled.
TEST(Credentials, AbsentIsRefusedAndPresentIsTakenWhole) {
  tvk_borehole::ListBoreholesRequest request;
  auto missing = take_credentials(request);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().error_code(), rpc::StatusCode::INVALID_ARGUMENT);
  EXPECT_EQ(missing.error().error_message(), "Missing credentials");

  request.mutable_credentials();  // present, every field empty
  auto empty = take_credentials(request);
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->web_user.has_value());

  auto* c = request.mutable_credentials();
  c->set_tvk_user("ann");
  c->add_tvk_groups("geo");
  c->add_tvk_groups("ops");
  // Set to "" on purpose, to tell a web user sent empty from one never sent, which gave no value
  // above.
  c->set_web_user("");
  auto full = take_credentials(request);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->tvk_user, "ann");
  // Both groups arrive, in the order they were added.
  EXPECT_EQ(full->tvk_groups, (std::vector<std::string>{"geo", "ops"}));
  ASSERT_TRUE(full->web_user.has_value());  // present though empty
  EXPECT_EQ(*full->web_user, "");
}

}  // namespace
}  // namespace tvk::handlers
