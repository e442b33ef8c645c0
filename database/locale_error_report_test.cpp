/*
 * Checks both results of one call: the returned text carries a prefix, while the logged event
 * holds the bare text of the kind.
 */
#include "database/locale_error_report.h"

#include <gtest/gtest.h>

#include "helpers/log/log.h"

namespace tvk::db {
namespace {

TEST(LanguageId, ReportLogsTheKindAndFormsTheStatusMessage) {
  // Opened before the call, so that its event is caught.
  log::ScopedCapture capture;
  EXPECT_EQ(report_locale_error(LanguageIdError::InvalidLanguage),
            "Failed to parse language identifier: The given language subtag is invalid");
  auto events = capture.events_of("tvk_borehole_server");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, log::Level::Error);
  EXPECT_EQ(events[0].message, "The given language subtag is invalid");
  EXPECT_EQ(events[0].spans, (std::vector<std::string>{"map_locale_error"}));
}

}  // namespace
}  // namespace tvk::db
