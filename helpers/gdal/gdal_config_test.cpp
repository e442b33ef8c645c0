/*
 * Checks how GDAL messages become log events and which process-wide settings configure_gdal leaves
 * behind. Messages are read back through a log capture, settings through the getters of GDAL and
 * its PROJ binding. The settings outlive a single test, so a test that needs a certain state calls
 * configure_gdal itself, and some restore what they changed.
 */
#include "helpers/gdal/gdal_config.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <ogr_srs_api.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "helpers/gdal/testing/gdal_test_environment.h"
#include "helpers/log/log.h"

namespace tvk::gdal {
namespace {

using testing::proj_data_dir;
constexpr std::string_view k_target = "tvk_helper::gdal_helper";

// Copies the strings before freeing the list, which belongs to the caller.
std::vector<std::string> search_paths() {
  std::vector<std::string> paths;
  char** list = OSRGetPROJSearchPaths();
  for (char** p = list; p && *p; ++p) paths.emplace_back(*p);
  CSLDestroy(list);
  return paths;
}

// Joins the names in the order they were logged, so comparing the result checks presence and order
// at once.
std::string field_names(const log::CapturedEvent& e) {
  std::string names;
  for (const auto& f : e.fields) names += (names.empty() ? "" : ",") + f.name;
  return names;
}

TEST(GdalErrorBridge, EachClassIsLoggedAtItsLevel) {
  struct Case {
    int error_class;
    log::Level level;
    std::string message;
    std::string fields;
  };
  // Class 7 lies past the last known class and must give the same event as class 0.
  const Case cases[] = {
      {0, log::Level::Trace, "GDAL Note: m", "error_code"},
      {1, log::Level::Debug, "GDAL Debug: m", "error_code"},
      {2, log::Level::Warn, "GDAL Warning: m", "desktop,error_code"},
      {3, log::Level::Error, "GDAL Error: m", "desktop,error_code"},
      {4, log::Level::Error, "GDAL Fatal: m", "desktop,error_code"},
      {7, log::Level::Trace, "GDAL Note: m", "error_code"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error_class);
    log::ScopedCapture capture;
    log_gdal_message(c.error_class, 42, "m");
    const auto events = capture.events_of(k_target);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, c.level);
    EXPECT_EQ(events[0].message, c.message);
    EXPECT_EQ(field_names(events[0]), c.fields);
    // The error code is the last field whether or not `desktop` precedes it, so back() finds it in
    // both shapes.
    EXPECT_EQ(std::get<std::int64_t>(events[0].fields.back().value), 42);
    if (events[0].fields.size() == 2) {
      EXPECT_EQ(std::get<bool>(events[0].fields[0].value), true);
    }
  }
}

// The byte 0xFF never occurs in valid UTF-8, so it must come out as the replacement character
// U+FFFD. A null message must still give an event, with nothing after the prefix.
TEST(GdalErrorBridge, MessageTextIsMadeUtf8) {
  log::ScopedCapture capture;
  log_gdal_message(2, 1, "bad \xff byte");
  log_gdal_message(2, 1, nullptr);
  const auto events = capture.events_of(k_target);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].message, "GDAL Warning: bad \uFFFD byte");
  EXPECT_EQ(events[1].message, "GDAL Warning: ");
}

TEST(GdalConfiguration, InstalledHandlerReceivesGdalsOwnMessages) {
  ASSERT_TRUE(configure_gdal(proj_data_dir(), std::nullopt, std::nullopt));
  log::ScopedCapture capture;
  // Raised directly through CPLError, so this passes only if the handler is really installed.
  CPLError(CE_Warning, CPLE_AppDefined, "%s", "from GDAL");
  OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
  // An unknown EPSG code makes the library report an error of its own, after the warning above.
  EXPECT_NE(OSRSetFromUserInput(srs, "EPSG:999999"), OGRERR_NONE);
  OSRRelease(srs);
  // Clears GDAL's record of the last error so that it doesn't carry over into later tests.
  CPLErrorReset();

  const auto events = capture.events_of(k_target);
  // The failed lookup may report more than one message, so only the first two are checked.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[0].level, log::Level::Warn);
  EXPECT_EQ(events[0].message, "GDAL Warning: from GDAL");
  EXPECT_EQ(std::get<std::int64_t>(events[0].fields.back().value), CPLE_AppDefined);
  EXPECT_EQ(events[1].level, log::Level::Error);
  EXPECT_THAT(events[1].message, ::testing::StartsWith("GDAL Error: "));
}

TEST(GdalConfiguration, SearchPathsAndGdalData) {
  const std::string dir = proj_data_dir().string();
  ASSERT_TRUE(configure_gdal(proj_data_dir(), std::nullopt, std::nullopt));
  EXPECT_EQ(search_paths(), std::vector<std::string>{dir});

  ASSERT_TRUE(configure_gdal(proj_data_dir(), std::string("/opt/grids"), std::string("/opt/gdal-data")));
  EXPECT_EQ(search_paths(), (std::vector<std::string>{dir, "/opt/grids"}));
  EXPECT_STREQ(CPLGetConfigOption("GDAL_DATA", nullptr), "/opt/gdal-data");

  // An empty grid path still counts as given and becomes a second, empty entry; only nullopt
  // leaves it out.
  ASSERT_TRUE(configure_gdal(proj_data_dir(), std::string(), std::nullopt));
  EXPECT_EQ(search_paths(), (std::vector<std::string>{dir, ""}));
  EXPECT_STREQ(CPLGetConfigOption("GDAL_DATA", nullptr), "/opt/gdal-data");  // untouched
  // A null value unsets the option again.
  CPLSetConfigOption("GDAL_DATA", nullptr);
}

TEST(GdalConfiguration, TextsWithNulBytesOrBadEncodingAreRefused) {
  const std::string dir = proj_data_dir().string();
  // The explicit length keeps the nul inside the string: "/tmp" fills positions 0 to 3, so the nul
  // is reported at position 4.
  const std::string nul_dir = std::string("/tmp\0x", 6);
  auto bad_encoding = configure_gdal("/tmp/\xff", std::nullopt, std::nullopt);
  ASSERT_FALSE(bad_encoding);
  EXPECT_EQ(bad_encoding.error().message, "Invalid path encoding");
  auto nul = configure_gdal(nul_dir, std::nullopt, std::nullopt);
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().message, "nul byte found in provided data at position: 4");
  // The grid path's message carries no position, unlike the directory's.
  auto grid = configure_gdal(proj_data_dir(), std::string("a\0b", 3), std::nullopt);
  ASSERT_FALSE(grid);
  EXPECT_EQ(grid.error().message, "path mustn't contain a nul byte");

  // The search paths are set before GDAL_DATA is looked at.
  auto data = configure_gdal(proj_data_dir(), std::string("/grids"), std::string("a\0b", 3));
  ASSERT_FALSE(data);
  EXPECT_EQ(data.error().message, "path mustn't contain a nul byte");
  EXPECT_TRUE(data.error().causes.empty());
  EXPECT_EQ(search_paths(), (std::vector<std::string>{dir, "/grids"}));
  // Drops "/grids" from the search paths again, since the refused call had already set it.
  ASSERT_TRUE(configure_gdal(proj_data_dir(), std::nullopt, std::nullopt));
}

// The variable is set before configuring, so the explicit switch-off has to win over it, also in a
// thread other than the one that made the call.
TEST(GdalConfiguration, ProjNetworkingStaysOffWhateverTheEnvironmentSays) {
  ::setenv("PROJ_NETWORK", "ON", 1);
  ASSERT_TRUE(configure_gdal(proj_data_dir(), std::nullopt, std::nullopt));
  // Neither on nor off, so a value that was never written can't pass for a disabled network.
  int enabled = -1;
  std::thread([&] { enabled = OSRGetPROJEnableNetwork(); }).join();  // a thread with a new PROJ context
  ::unsetenv("PROJ_NETWORK");
  EXPECT_EQ(enabled, 0);
}

}  // namespace
}  // namespace tvk::gdal
