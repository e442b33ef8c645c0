// A client's reference text never makes PROJ open a file outside its search paths: a file planted
// elsewhere, which would make every hostile text below valid, is never opened (watched with
// inotify), and each text is refused with the normal reference-text error.
#include "helpers/gdal/srs_file_names.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "core/testing/cost_growth.h"
#include "helpers/gdal/testing/gdal_test_environment.h"
#include "helpers/gdal/transformation.h"
#include "helpers/log/log.h"

namespace tvk::gdal {
namespace {

namespace fs = std::filesystem;

struct Position {
  std::string srs;
  double easting = 0;
  double northing = 0;
};

class PlantedFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tvk-planted-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // An init file and a grid that PROJ would accept.
    std::ofstream(dir_ / "world") << "<x> +proj=longlat +datum=WGS84 +no_defs <>\n";
    fs::copy_file(testing::proj_data_dir() / "BETA2007.gsb", dir_ / "grid.gsb");
    fs::copy_file(testing::proj_data_dir() / "egm96_15.gtx", dir_ / "geoid.gtx");
    inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(inotify_, 0);
    ASSERT_GE(::inotify_add_watch(inotify_, dir_.c_str(), IN_OPEN | IN_ACCESS), 0);
  }
  void TearDown() override {
    if (inotify_ >= 0) ::close(inotify_);
    fs::remove_all(dir_);
  }
  // Opens of the planted files since the watch began.
  int opens() {
    alignas(inotify_event) char buffer[4096];
    int count = 0;
    for (ssize_t n; (n = ::read(inotify_, buffer, sizeof buffer)) > 0;) {
      for (char* p = buffer; p < buffer + n;) {
        auto* e = reinterpret_cast<inotify_event*>(p);
        if (e->mask & IN_OPEN) ++count;
        p += sizeof(inotify_event) + e->len;
      }
    }
    return count;
  }
  std::string planted(const char* name) const { return (dir_ / name).string(); }
  std::string relative_to_planted(const char* name) const {
    std::string up;
    for (auto it = testing::proj_data_dir().begin(); it != testing::proj_data_dir().end(); ++it) up += "../";
    return up + dir_.relative_path().string() + "/" + name;
  }

  fs::path dir_;
  int inotify_ = -1;
};

TEST_F(PlantedFiles, HostileTextsAreRefusedAndOpenNothing) {
  const std::string refused = "OGR method 'OSRSetFromUserInput' returned error: '5'";
  const std::string hostile[] = {
      "+init=" + planted("world") + ":x",
      "+init=" + planted("world") + ":x +type=crs",
      "+proj=longlat +init=" + relative_to_planted("world") + ":x",
      "+init=./world:x",
      "+init=" + planted("world") + ":x +init=world:CH1903",
      "+init=~/world:x",
      "+proj=longlat +ellps=bessel +nadgrids=" + planted("grid.gsb") + " +no_defs",
      "+proj=longlat +ellps=bessel +nadgrids=@null,@" + planted("grid.gsb") + " +no_defs",
      "+proj=longlat +datum=WGS84 +geoidgrids=" + planted("geoid.gtx") + " +no_defs",
      "+proj=longlat +ellps=bessel +nadgrids=" + relative_to_planted("grid.gsb"),
      "+proj=longlat +ellps=bessel +nadgrids=http://127.0.0.1:9/grid.gsb",
      "+proj=tinshift +file=" + planted("world"),
      "+proj=hgridshift +grids=" + planted("grid.gsb"),
      R"(GEOGCS["x",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563]],PRIMEM["Greenwich",0],)"
      R"(UNIT["degree",0.0174532925199433],EXTENSION["PROJ4","+init=)" +
          planted("world") + R"(:x"]])",
      R"(BOUNDCRS[SOURCECRS[GEOGCRS["x",DATUM["D",ELLIPSOID["B",6377397.155,299.1528128]],CS[ellipsoidal,2],)"
      R"(AXIS["lat",north],AXIS["lon",east],ANGLEUNIT["degree",0.0174532925199433]]],TARGETCRS[GEOGCRS["WGS 84",)"
      R"(DATUM["World Geodetic System 1984",ELLIPSOID["WGS 84",6378137,298.257223563]],CS[ellipsoidal,2],)"
      R"(AXIS["lat",north],AXIS["lon",east],ANGLEUNIT["degree",0.0174532925199433]]],ABRIDGEDTRANSFORMATION["t",)"
      R"(METHOD["NTv2",ID["EPSG",9615]],PARAMETERFILE["Latitude and longitude difference file",")" +
          planted("grid.gsb") + R"("]]])",
  };
  for (const std::string& text : hostile) {
    auto r = transform_points_to_srs(Position{"EPSG:4326", 10, 50}, text);
    if (r) {
      ADD_FAILURE() << "accepted: " << text;
      continue;
    }
    EXPECT_EQ(r.error().message, refused) << text;
    EXPECT_EQ(opens(), 0) << text;
  }
}

// GDAL looks a path up even in its limited form and refuses an existing file otherwise than a
// missing one. Each form is asked for the planted file and for a missing one from the planted
// directory; GDAL must not see either (it reports nothing).
TEST_F(PlantedFiles, PathsAreRefusedAlikeWhetherTheFileExists) {
  std::ofstream(dir_ / "srs.wkt") << R"(GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563]],)"
                                  << R"(PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]])";
  fs::create_directory(dir_ / "~");
  fs::copy_file(dir_ / "srs.wkt", dir_ / "~" / "srs.wkt");
  fs::create_directory(dir_ / "sub");
  opens();  // the writing above
  const fs::path working_dir = fs::current_path();
  fs::current_path(dir_);
  const std::string refused = "OGR method 'OSRSetFromUserInput' returned error: '5'";
  const std::string parent = "../" + dir_.filename().string() + "/";
  const std::string forms[] = {dir_.string() + "/", "./", "~/", "sub/../", parent, "ESRI::" + dir_.string() + "/",
                               "esri::./"};
  for (const std::string& form : forms) {
    for (const char* name : {"srs.wkt", "missing.wkt"}) {
      const std::string text = form + name;
      log::ScopedCapture capture;
      auto r = transform_points_to_srs(Position{"EPSG:3857", 1113194.9079327357, 6446275.841017158}, text);
      if (r) {
        ADD_FAILURE() << "accepted: " << text;
        continue;
      }
      EXPECT_EQ(r.error().message, refused) << text;
      EXPECT_TRUE(capture.events_of("tvk_helper::gdal_helper").empty()) << text;
    }
  }
  EXPECT_EQ(opens(), 0);
  fs::current_path(working_dir);
}

TEST(SrsFileNames, FilesOfTheSearchPathsStillWork) {
  // An init file and a grid found in the data directory.
  auto swiss = transform_points_to_srs(Position{"EPSG:4326", 7.43958333, 46.95240556}, "+init=world:CH1903");
  ASSERT_TRUE(swiss) << swiss.error().message;
  EXPECT_NEAR(swiss->easting, 600000, 1);
  EXPECT_NEAR(swiss->northing, 200000, 1);
  auto shifted = transform_points_to_srs(Position{"EPSG:4326", 13.4, 52.5},
                                         "+proj=longlat +ellps=bessel +nadgrids=BETA2007.gsb +no_defs");
  ASSERT_TRUE(shifted) << shifted.error().message;
  EXPECT_NE(shifted->easting, 13.4);
}

TEST(SrsFileNames, TextsThatAreNoPathsStillWork) {
  const std::string texts[] = {
      "EPSG:3857",
      "http://www.opengis.net/def/crs/EPSG/0/3857",
      "+proj=merc +a=6378137 +b=6378137 +lat_ts=0 +lon_0=0 +x_0=0 +y_0=0 +k=1 +units=m +nadgrids=@null +no_defs",
      R"(PROJCS["WGS 84 / Pseudo-Mercator",GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563]],)"
      R"(PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]],PROJECTION["Mercator_1SP"],)"
      R"(PARAMETER["central_meridian",0],PARAMETER["scale_factor",1],PARAMETER["false_easting",0],)"
      R"(PARAMETER["false_northing",0],UNIT["metre",1],EXTENSION["PROJ4","+proj=merc +a=6378137 +b=6378137 )"
      R"(+lat_ts=0 +lon_0=0 +x_0=0 +y_0=0 +k=1 +units=m +nadgrids=@null +wktext +no_defs"]])",
      R"(ESRI::PROJCS["WGS_1984_Web_Mercator_Auxiliary_Sphere",GEOGCS["GCS_WGS_1984",DATUM["D_WGS_1984",)"
      R"(SPHEROID["WGS_1984",6378137.0,298.257223563]],PRIMEM["Greenwich",0.0],UNIT["Degree",0.0174532925199433]],)"
      R"(PROJECTION["Mercator_Auxiliary_Sphere"],PARAMETER["False_Easting",0.0],PARAMETER["False_Northing",0.0],)"
      R"(PARAMETER["Central_Meridian",0.0],PARAMETER["Standard_Parallel_1",0.0],)"
      R"(PARAMETER["Auxiliary_Sphere_Type",0.0],UNIT["Meter",1.0]])",
  };
  for (const std::string& text : texts) {
    auto r = transform_points_to_srs(Position{"EPSG:4326", 10, 50}, text);
    ASSERT_TRUE(r) << text << ": " << r.error().message;
    EXPECT_NEAR(r->easting, 1113194.9079327357, 1e-3) << text;
    EXPECT_NEAR(r->northing, 6446275.841017158, 1e-3) << text;
  }
}

TEST(SrsFileNames, NamesOutsideTheSearchPaths) {
  struct Case {
    std::string text;
    bool outside;
  };
  const Case cases[] = {
      {"EPSG:25832", false},
      {"+init=world:CH1903", false},
      {"+proj=longlat +nadgrids=@null,BETA2007.gsb", false},
      {"+proj=longlat +nadgrids=sub/grid.tif", false},
      {"+proj=longlat +profile=x", false},
      {R"(GEOGCS["WGS 84 / x",AUTHORITY["EPSG","4326"]])", false},
      {R"({"$schema":"https://proj.org/schemas/v0.5/projjson.schema.json","name":"x"})", false},
      {R"(PARAMETERFILE["Geoid model file","sub/../../x.gtx"])", true},
      {R"({"name":"Geoid model file","value":"/x.gtx"})", true},
      {"+init=/etc/passwd:x", true},
      // Every init= is judged, whichever stands last.
      {"+init=/etc/passwd:x +init=world:CH1903", true},
      {"+init=world:CH1903 +init=/etc/passwd:x", true},
      {"+init=C:\\x:y", true},
      {"+proj=longlat +nadgrids=BETA2007.gsb,@../x.gsb", true},
      {"+proj=longlat +geoidgrids=sub/../../x", true},
      {"+proj=longlat +grids=.\\x", true},
      {"+proj=longlat +file=https://host/x", true},
      {"/etc/passwd", true},
      {"~/a", true},
      {"./a", true},
      {"../a", true},
      {"a/../b", true},
      {"a/..", true},
      {"C:\\a", true},
      {"ESRI::/a", true},
      {"esri::../a", true},
      {"http://www.opengis.net/def/crs/EPSG/0/3857", false},
      {"urn:ogc:def:crs:EPSG::25832", false},
      {"+proj=utm +zone=32 +datum=WGS84 +units=m +no_defs", false},
      {"a/...", false},
  };
  for (const Case& c : cases) EXPECT_EQ(names_outside_file(c.text), c.outside) << c.text;
}

// Each key's value runs to the end of its stretch of text, so a text of many keys holds many
// overlapping values; judging them costs no more than the text's length.
TEST(SrsFileNames, ManyParametersCostTheirLength) {
  const std::string repeated[] = {"init=", "init=a:", "+grids=a,", "file=a/", "nadgrids=@x,,"};
  for (const std::string& part : repeated) {
    std::map<std::size_t, std::string> texts;
    auto text = [&](std::size_t n) -> const std::string& {
      std::string& t = texts[n];
      for (std::size_t i = t.size() / part.size(); i < n; ++i) t += part;
      return t;
    };
    // Every value is looked at: a file named at the end of the stretch is still found.
    EXPECT_FALSE(names_outside_file(text(1000))) << part;
    EXPECT_TRUE(names_outside_file(text(1000) + "init=/x:y")) << part;
    const auto ratios = tvk::testing::doubling_ratios([&](std::size_t n) { return names_outside_file(text(n)); }, 1000);
    for (double r : ratios)
      EXPECT_LT(r, tvk::testing::kMostPerDoubling) << part << ": " << tvk::testing::ratios_text(ratios);
  }
}

}  // namespace
}  // namespace tvk::gdal
