#include "helpers/gdal/testing/gdal_test_environment.h"

#include <gtest/gtest.h>

#include <optional>

#include "helpers/gdal/setup_gdal.h"

namespace tvk::gdal::testing {

namespace {

std::optional<TemporaryProjDirectory> g_dir;

class GdalEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    auto dir = setup_gdal(std::nullopt, std::nullopt, std::nullopt, "test-build-0");
    ASSERT_TRUE(dir) << dir.error().message;
    g_dir = std::move(*dir);
  }
  void TearDown() override { g_dir.reset(); }
};

const auto* const registered = ::testing::AddGlobalTestEnvironment(new GdalEnvironment);

}  // namespace

const std::filesystem::path& proj_data_dir() { return g_dir->path(); }

}  // namespace tvk::gdal::testing
