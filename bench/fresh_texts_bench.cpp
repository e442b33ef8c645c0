// What texts a client chooses leave behind in the libraries they reach, on the server's allocator:
// share formatters made for language tags never used before (ListLayerTranslations makes one a
// call), and transformations into srs texts never used before (ListBoreholes makes one a call).
// Each round warms up on one text, then takes fresh ones (the tags are those of
// core/testing/fresh_tags.h); printed: the allocated bytes (jemalloc's count) and the resident
// bytes at its start, every fifth of it and at its end.
//
//   build/rel/bench/tvk_fresh_texts_bench [tags=100000] [srs_texts=10000] [srs_name_bytes=1000]

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "core/language_id.h"
#include "core/testing/fresh_tags.h"
#include "helpers/gdal/setup_gdal.h"
#include "helpers/gdal/transformation.h"
#include "helpers/runtime/process_memory.h"
#include "server/db_datastore/share_format.h"

namespace {

double mib(std::size_t bytes) { return static_cast<double>(bytes) / (1 << 20); }

std::size_t name_bytes = 1000;
// PROJ strings, WKT texts and PROJJSON texts, each with a parameter or a name never used before;
// the names are `name_bytes` long.
std::string fresh_srs(std::size_t i) {
  const std::string name = tvk::testing::letters(i, 8) + std::string(name_bytes, 'x');
  switch (i % 3) {
    case 0:
      return "+proj=tmerc +lat_0=0 +lon_0=" + std::to_string(9.0 + static_cast<double>(i) * 1e-7) +
             " +k=0.9996 +x_0=500000 +y_0=0 +ellps=GRS80 +units=m +no_defs";
    case 1:
      return "GEOGCS[\"WGS 84 " + name +
             "\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]],PRIMEM[\"Greenwich\",0],"
             "UNIT[\"degree\",0.0174532925199433]]";
    default:
      return R"({"type":"GeographicCRS","name":")" + name +
             R"(","datum":{"type":"GeodeticReferenceFrame","name":"World Geodetic System 1984",)"
             R"("ellipsoid":{"name":"WGS 84","semi_major_axis":6378137,"inverse_flattening":298.257223563}},)"
             R"("coordinate_system":{"subtype":"ellipsoidal","axis":[)"
             R"({"name":"Geodetic latitude","abbreviation":"Lat","direction":"north","unit":"degree"},)"
             R"({"name":"Geodetic longitude","abbreviation":"Lon","direction":"east","unit":"degree"}]}})";
  }
}

void report(const char* what, std::size_t done, std::size_t start_allocated, std::size_t start_resident) {
  const std::size_t allocated = tvk::runtime::allocated_bytes();
  tvk::runtime::return_freed_memory();
  const std::size_t resident = tvk::runtime::resident_bytes();
  std::printf("%-18s %8zu  allocated %8.1f MiB (%+8.1f)  resident %8.1f MiB (%+8.1f)\n", what, done, mib(allocated),
              mib(allocated) - mib(start_allocated), mib(resident), mib(resident) - mib(start_resident));
}

void round(const char* what, std::size_t count, const std::function<void(std::size_t)>& one) {
  one(0);  // loads what every text needs
  const std::size_t allocated = tvk::runtime::allocated_bytes();
  tvk::runtime::return_freed_memory();
  const std::size_t resident = tvk::runtime::resident_bytes();
  report(what, 0, allocated, resident);
  for (std::size_t i = 1; i <= count; ++i) {
    one(i);
    if (i % (count / 5 == 0 ? 1 : count / 5) == 0) report(what, i, allocated, resident);
  }
}

void fail(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t tags = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100'000;
  const std::size_t srs_texts = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 10'000;
  if (argc > 3) name_bytes = std::strtoul(argv[3], nullptr, 10);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::printf("allocator: %s\n", tvk::runtime::allocator_name());

  tvk::datastore::use_root_as_default_locale();
  round("language tags", tags, [](std::size_t i) {
    auto id = tvk::parse_language_id(tvk::testing::fresh_tag(i));
    if (!id) fail("not a tag: " + tvk::testing::fresh_tag(i));
    auto formatter = tvk::datastore::ShareFormatter::for_locale(*id);
    if (!formatter) fail(formatter.error().message());
    auto text = formatter->format(12.5, std::nullopt, std::nullopt);
    if (!text) fail(text.error().message());
  });

  auto dir = tvk::gdal::setup_gdal(std::nullopt, std::nullopt, std::nullopt, "bench0000000");
  if (!dir) fail(dir.error().message);
  std::size_t refused = 0;  // GDAL refuses WKT texts of more than about 100 KB
  round("srs texts", srs_texts,
        [&](std::size_t i) { refused += !tvk::gdal::make_transformation("EPSG:4326", fresh_srs(i)); });
  std::printf("srs texts refused: %zu\n", refused);
}
