/*
 * Pins the layout of both reports, except for the parts that change between runs or builds, which
 * are taken from a source_location or skipped.
 */
#include "server/startup/error_report.h"

#include <gtest/gtest.h>

namespace tvk::startup {
namespace {

TEST(ErrorReport, MessageCausesAndLocation) {
  EXPECT_EQ(format_error_report(Error::plain("transport error")), "transport error");

  Error one = Error::plain("Address already in use (os error 98)").context("transport error");
  // Drops any location so that the expected text ends with the cause.
  one.location.reset();
  EXPECT_EQ(format_error_report(one), "transport error\n\nCaused by:\n    Address already in use (os error 98)");

  // Two or more causes are numbered from 0. The empty line in the second must stay empty, without
  // the six spaces.
  Error three{"outer", {"first", "second\nmore\n\nend", "third"}, std::nullopt};
  EXPECT_EQ(format_error_report(three),
            "outer\n\nCaused by:\n   0: first\n   1: second\n      more\n\n      end\n   2: third");

  const auto here = std::source_location::current();
  Error located = Error::make("m", here);
  EXPECT_EQ(format_error_report(located), "m\n\nLocation:\n    " + std::string(here.file_name()) + ":" +
                                              std::to_string(here.line()) + ":" + std::to_string(here.column()));
}

TEST(ErrorReport, StopReportNamesThreadPlaceAndMessage) {
  const auto here = std::source_location::current();
  const std::string report = format_stop_report("Failed to read cert file /x", here);
  // The thread id differs from run to run, so the checks go around it.
  EXPECT_TRUE(report.starts_with("thread 'main' (")) << report;
  EXPECT_NE(report.find(") stopped at " + std::string(here.file_name()) + ":" + std::to_string(here.line()) + ":"),
            std::string::npos);
  EXPECT_NE(report.find(":\nFailed to read cert file /x\nnote: "), std::string::npos) << report;
  EXPECT_TRUE(report.ends_with("\n"));
}

}  // namespace
}  // namespace tvk::startup
