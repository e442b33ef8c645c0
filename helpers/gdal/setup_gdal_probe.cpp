// A start-up that runs setup_gdal alone, for the tests of the PROJ data directory, which need
// real processes (the directory lock works between processes).
//
//   tvk_setup_gdal_probe BUILD_ID [--internal PATH] [--grid PATH] [--gdal-data-with-nul]
//
// On success prints "dir=<the data directory>", "exists=<0|1>", "unpacked=<files written>" and
// "point=<x> <y>" for (10, 50) from EPSG:4326 to EPSG:3857, exit code 0. On failure prints the
// error's message and a line break on stderr, exit code 1, as the server's start-up does.

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "helpers/gdal/setup_gdal.h"
#include "helpers/gdal/transformation.h"
#include "helpers/log/log.h"

namespace {

struct Position {
  std::string srs;
  double easting;
  double northing;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string build_id = argv[1];
  std::optional<std::string> internal;
  std::optional<std::string> grid;
  std::optional<std::string> gdal_data;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--internal" && i + 1 < argc) {
      internal = argv[++i];
    } else if (arg == "--grid" && i + 1 < argc) {
      grid = argv[++i];
    } else if (arg == "--gdal-data-with-nul") {
      gdal_data = std::string("data\0dir", 8);
    } else {
      return 2;
    }
  }

  tvk::log::ScopedCapture capture;
  auto owner = tvk::gdal::setup_gdal(grid, gdal_data, internal, build_id);
  if (!owner) {
    std::fprintf(stderr, "%s\n", owner.error().message.c_str());
    return 1;
  }

  std::string dir;
  int unpacked = 0;
  for (const auto& e : capture.events_of("tvk_helper::gdal_helper")) {
    if (e.message == "Setup gdal" && !e.fields.empty()) dir = std::get<tvk::log::Display>(e.fields[0].value).text;
    if (e.message.find(" -> ") != std::string::npos) ++unpacked;
  }
  const std::filesystem::path made = owner->has_value() ? (*owner)->path() : std::filesystem::path(*internal);
  std::printf("dir=%s\nexists=%d\nunpacked=%d\n", dir.c_str(),
              std::filesystem::is_directory(made.empty() ? "." : made) ? 1 : 0, unpacked);

  auto p = tvk::gdal::transform_points_to_srs(Position{"EPSG:4326", 10.0, 50.0}, "EPSG:3857");
  if (!p) {
    std::fprintf(stderr, "%s\n", p.error().message.c_str());
    return 3;
  }
  std::printf("point=%.10f %.10f\n", p->easting, p->northing);
  return 0;
}
