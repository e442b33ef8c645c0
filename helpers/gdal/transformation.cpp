#include "helpers/gdal/transformation.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <ogr_spatialref.h>
#include <ogr_srs_api.h>

#include <memory>

#include "helpers/gdal/srs_file_names.h"
#include "helpers/gdal/text_forms.h"

namespace tvk::gdal {

namespace {

struct SrsRelease {
  void operator()(OGRSpatialReferenceH h) const { OSRRelease(h); }
};
using Srs = std::unique_ptr<std::remove_pointer_t<OGRSpatialReferenceH>, SrsRelease>;

struct TransformationDestroy {
  void operator()(OGRCoordinateTransformationH h) const { OCTDestroyCoordinateTransformation(h); }
};
using TransformationHandle =
    std::unique_ptr<std::remove_pointer_t<OGRCoordinateTransformationH>, TransformationDestroy>;

TransformationError failure(std::string message) { return TransformationError{std::move(message)}; }

// GDAL's last error message on this thread (empty when there is none), then cleared.
std::string take_last_error() {
  const char* msg = CPLGetLastErrorMsg();
  std::string text = msg ? msg : "";
  CPLErrorReset();
  return text;
}

std::string null_pointer(std::string_view method) {
  return "GDAL method '" + std::string(method) + "' returned a NULL pointer. Error msg: '" + take_last_error() + "'";
}

std::string ogr_error(std::string_view method, OGRErr err) {
  return "OGR method '" + std::string(method) + "' returned error: '" + std::to_string(err) + "'";
}

enum class Input { Full, Limited };

TransformResult<Srs> make_srs(std::string_view text, Input input) {
  Srs srs(OSRNewSpatialReference(nullptr));
  if (!srs) return unexpected(failure(null_pointer("OSRNewSpatialReference")));
  if (auto pos = nul_position(text)) return unexpected(failure(nul_byte_message(*pos)));
  // Longer than any real system's definition: refused as GDAL refuses a WKT text too large.
  if (input == Input::Limited && text.size() > longest_client_srs_text)
    return unexpected(failure(ogr_error("OSRSetFromUserInput", OGRERR_FAILURE)));
  // A client's text that names a file outside PROJ's directories is refused like any text GDAL
  // cannot read, whether the file exists or not.
  if (input == Input::Limited && names_outside_file(text))
    return unexpected(failure(ogr_error("OSRSetFromUserInput", OGRERR_CORRUPT_DATA)));
  const std::string definition(text);
  const OGRErr err = input == Input::Full
                         ? OSRSetFromUserInput(srs.get(), definition.c_str())
                         : OGRSpatialReference::FromHandle(srs.get())->SetFromUserInput(
                               definition.c_str(), OGRSpatialReference::SET_FROM_USER_INPUT_LIMITATIONS_get());
  if (err != OGRERR_NONE) return unexpected(failure(ogr_error("OSRSetFromUserInput", err)));
  OSRSetAxisMappingStrategy(srs.get(), OAMS_TRADITIONAL_GIS_ORDER);
  return srs;
}

// "AUTHORITY:CODE" when both are known at the root of the system, else the PROJ string.
TransformResult<std::string> name_of(OGRSpatialReferenceH srs) {
  const char* authority = OSRGetAuthorityName(srs, nullptr);
  const char* code = OSRGetAuthorityCode(srs, nullptr);
  if (authority && code && is_valid_utf8(authority) && is_valid_utf8(code)) return std::string(authority) + ":" + code;
  char* proj = nullptr;
  const OGRErr err = OSRExportToProj4(srs, &proj);
  std::string text = proj ? utf8_lossy(proj) : std::string();
  CPLFree(proj);
  if (err != OGRERR_NONE) return unexpected(failure(ogr_error("OSRExportToProj4", err)));
  return text;
}

}  // namespace

CoordinateTransformation::CoordinateTransformation(CoordinateTransformation&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      source_name_(std::move(other.source_name_)),
      target_name_(std::move(other.target_name_)) {}

CoordinateTransformation& CoordinateTransformation::operator=(CoordinateTransformation&& other) noexcept {
  if (this != &other) {
    if (handle_) OCTDestroyCoordinateTransformation(static_cast<OGRCoordinateTransformationH>(handle_));
    handle_ = std::exchange(other.handle_, nullptr);
    source_name_ = std::move(other.source_name_);
    target_name_ = std::move(other.target_name_);
  }
  return *this;
}

CoordinateTransformation::~CoordinateTransformation() {
  if (handle_) OCTDestroyCoordinateTransformation(static_cast<OGRCoordinateTransformationH>(handle_));
}

TransformResult<CoordinateTransformation> make_transformation(std::string_view source, std::string_view target) {
  CPLErrorReset();  // so that a failure below reports its own message, not an older one
  auto source_srs = make_srs(source, Input::Full);
  if (!source_srs) return unexpected(std::move(source_srs).error());
  auto target_srs = make_srs(target, Input::Limited);
  if (!target_srs) return unexpected(std::move(target_srs).error());

  TransformationHandle handle(OCTNewCoordinateTransformation(source_srs->get(), target_srs->get()));
  if (!handle) return unexpected(failure(null_pointer("OCTNewCoordinateTransformation")));

  auto source_name = name_of(source_srs->get());
  if (!source_name) return unexpected(std::move(source_name).error());
  auto target_name = name_of(target_srs->get());
  if (!target_name) return unexpected(std::move(target_name).error());
  return CoordinateTransformation(handle.release(), std::move(*source_name), std::move(*target_name));
}

TransformResult<PlanePoint> transform_point(const CoordinateTransformation& transformation, PlanePoint point) {
  double x = point.easting;
  double y = point.northing;
  if (OCTTransform(static_cast<OGRCoordinateTransformationH>(transformation.handle()), 1, &x, &y, nullptr))
    return PlanePoint{x, y};
  const std::string message = utf8_lossy(take_last_error());
  const std::string detail = is_blank(message) ? "None" : "Some(" + quoted_form(message) + ")";
  return unexpected(failure("Invalid coordinate range while transforming points from '" + transformation.source_name() +
                            "' to '" + transformation.target_name() + "': '" + detail + "'"));
}

TransformResult<const CoordinateTransformation*> TransformationCache::get_or_make(std::string_view source,
                                                                                  std::string_view target) {
  if (last_ && last_->first.source == source && last_->first.target == target) return &last_->second;
  if (auto it = entries_.find(KeyView{source, target}); it != entries_.end()) {
    last_ = &*it;
    return &it->second;
  }
  if (auto it = failures_.find(KeyView{source, target}); it != failures_.end()) return unexpected(it->second);
  ++attempts_;
  auto made = make_transformation(source, target);
  if (!made)
    return unexpected(
        failures_.emplace(Key{std::string(source), std::string(target)}, std::move(made).error()).first->second);
  last_ = &*entries_.emplace(Key{std::string(source), std::string(target)}, std::move(*made)).first;
  return &last_->second;
}

}  // namespace tvk::gdal
