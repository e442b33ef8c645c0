/*
 * Checks the statuses and log events of the failure mappings, and how credentials are read from a
 * request. Each mapping test installs a ScopedCapture, calls one mapping, then compares the
 * returned status with the events captured under kTarget. The credentials test needs no capture
 * and looks at the result alone.
 */
#include "server/handlers/handler_frame.h"

#include <gtest/gtest.h>

namespace tvk::handlers {
namespace {

using datastore::DatastoreError;
using datastore::Report;

// Returns the text of the first field of that name holding a Display or a string. With no such
// field it returns "", so a comparison with a non-empty text fails instead of crashing.
std::string field(const log::CapturedEvent& e, const std::string& name) {
  for (const auto& f : e.fields) {
    if (f.name != name) continue;
    if (const auto* d = std::get_if<log::Display>(&f.value)) return d->text;
    if (const auto* s = std::get_if<std::string>(&f.value)) return *s;
  }
  return {};
}

// One row for each datastore error kind, one for a carried status and one for a plain error that
// takes the fallback. The LAS row with empty text shows that the prefix is kept with its trailing
// space.
TEST(MapErrorReport, StatusPerRootAndOneErrorEventWithTheWholeReport) {
  struct Case {
    Report report;
    dispatch::StatusCode code;
    std::string message;
  } cases[] = {
      {Report::from(DatastoreError::not_found()), dispatch::StatusCode::NOT_FOUND, "Not found"},
      {Report::from(DatastoreError::internal()), dispatch::StatusCode::INTERNAL, "Internal error"},
      {Report::from(DatastoreError::failed_to_parse_las("")), dispatch::StatusCode::INTERNAL, "Failed to parse las: "},
      {Report::from(DatastoreError::failed_to_parse_las("~V missing")), dispatch::StatusCode::INTERNAL,
       "Failed to parse las: ~V missing"},
      {Report::from(datastore::CarriedStatus{dispatch::StatusCode::INVALID_ARGUMENT,
                                             "Failed to parse language identifier: Invalid subtag"}),
       dispatch::StatusCode::INVALID_ARGUMENT, "Failed to parse language identifier: Invalid subtag"},
      {Report::from(Error::make("Record not found")), dispatch::StatusCode::INTERNAL,
       "Internal Error: Record not found"},
  };
  // Taken by non-const reference because each report is moved out of its row.
  for (auto& c : cases) {
    SCOPED_TRACE(c.message);
    // A fresh capture per row, so the count of one below covers this row's call only.
    log::ScopedCapture capture;
    // Read before the report is moved into the mapping, to compare with the logged field.
    auto full = c.report.full_text();
    auto status = map_error_report(std::move(c.report));
    EXPECT_EQ(status.error_code(), c.code);
    EXPECT_EQ(status.error_message(), c.message);
    EXPECT_TRUE(status.error_details().empty());
    auto events = capture.events_of(kTarget);
    // ASSERT rather than EXPECT, since the lines below index the first event.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, log::Level::Error);
    EXPECT_EQ(events[0].message, "");
    EXPECT_EQ(field(events[0], "e"), full);
    ASSERT_FALSE(events[0].spans.empty());
    // The last span is the innermost, the one the mapping opens itself.
    EXPECT_EQ(events[0].spans.back(), "map_error_report");
  }
}

// The context "loading layers" wraps "Record not found": the client sees only the outer text,
// while the log field holds the cause and a location as well.
TEST(MapErrorReport, AnswersWithTheOuterMessageOnlyAndLogsTheCauses) {
  log::ScopedCapture capture;
  auto status = map_error_report(Report::from(Error::make("Record not found").context("loading layers")));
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
  EXPECT_EQ(status.error_code(), dispatch::StatusCode::INVALID_ARGUMENT);
  EXPECT_EQ(status.error_message(), "Srs transformation error: Failed to create SRS from 'EPSG:99999'");
  auto events = capture.events_of(kTarget);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, log::Level::Error);
  // Here the text is the event's message; in the report mapping that message is empty and the text
  // sits in field "e".
  EXPECT_EQ(events[0].message, status.error_message());
  EXPECT_EQ(events[0].spans.back(), "map_transform_error");
}

TEST(Credentials, AbsentIsRefusedAndPresentIsTakenWhole) {
  tvk_borehole::ListBoreholesRequest request;
  auto missing = take_credentials(request);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().error_code(), dispatch::StatusCode::INVALID_ARGUMENT);
  EXPECT_EQ(missing.error().error_message(), "Missing credentials");

  // Calling the mutable accessor is enough to mark the message as present, so this is accepted
  // where the untouched request was refused.
  request.mutable_credentials();  // present, every field empty
  auto empty = take_credentials(request);
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->web_user.has_value());

  auto* c = request.mutable_credentials();
  c->set_tvk_user("ann");
  c->add_tvk_groups("geo");
  c->add_tvk_groups("ops");
  c->set_web_user("");
  auto full = take_credentials(request);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->tvk_user, "ann");
  // The groups keep the order in which they were added.
  EXPECT_EQ(full->tvk_groups, (std::vector<std::string>{"geo", "ops"}));
  ASSERT_TRUE(full->web_user.has_value());  // present though empty
  EXPECT_EQ(*full->web_user, "");
}

}  // namespace
}  // namespace tvk::handlers
