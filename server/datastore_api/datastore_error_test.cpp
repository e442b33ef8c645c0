/*
 * Pins the exact wording of the error texts and the layout of a printed report. One test runs a
 * table of errors through both text forms, including a parser message with quotes and a line break
 * and an empty one. The other builds reports from a DatastoreError and from plain errors with
 * added context, then checks the root and the printed parts.
 */
#include "server/datastore_api/datastore_error.h"

#include <gtest/gtest.h>

namespace tvk::datastore {
namespace {

TEST(DatastoreError, PlainAndDebugTexts) {
  struct Case {
    DatastoreError e;
    const char* plain;
    const char* debug;
  } cases[] = {
      {DatastoreError::not_found(), "NotFound", "NotFound"},
      {DatastoreError::internal(), "Internal", "Internal"},
      {DatastoreError::failed_to_parse_las("bad \"V\" line\n"), "Failed to parse Las: bad \"V\" line\n",
       "FailedToParseLas(\"bad \\\"V\\\" line\\n\")"},
      {DatastoreError::failed_to_parse_las(""), "Failed to parse Las: ", "FailedToParseLas(\"\")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.e.plain_text(), c.plain);
    EXPECT_EQ(c.e.debug_text(), c.debug);
  }
}

TEST(Report, KeepsTheRootAndPrintsMessageCausesAndLocation) {
  auto r = Report::from(DatastoreError::not_found());
  // An ASSERT, because the next line dereferences the pointer and must not run when it is null.
  ASSERT_NE(r.datastore_error(), nullptr);
  EXPECT_EQ(r.datastore_error()->kind(), DatastoreError::Kind::NotFound);
  EXPECT_EQ(r.message(), "NotFound");

  // Each context becomes the message and pushes the earlier message down into the causes.
  auto plain = Report::from(Error::make("Record not found").context("loading borehole"));
  EXPECT_EQ(plain.datastore_error(), nullptr);
  EXPECT_EQ(plain.message(), "loading borehole");
  auto text = plain.full_text();
  // rfind from position 0 can match only at the start, so this is a prefix check that leaves the
  // path and line number open.
  EXPECT_EQ(text.rfind("loading borehole\n\nCaused by:\n    Record not found\n\nLocation:\n    ", 0), 0u) << text;
  EXPECT_NE(text.find("datastore_error_test.cpp:"), std::string::npos);

  auto two = Report::from(Error::plain("a").context("b").context("c"));
  EXPECT_NE(two.full_text().find("Caused by:\n    0: b\n    1: a"), std::string::npos) << two.full_text();
}

}  // namespace
}  // namespace tvk::datastore
