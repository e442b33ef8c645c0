#pragma once
// Conversion of positions between spatial reference systems through GDAL and PROJ.
//
// Records are any type with the fields `srs` (std::string), `easting` and `northing` (double),
// such as the datastore's borehole record; only these three change, everything else (the
// elevation too) passes through. Points are taken and given in the traditional GIS order
// (x = easting or longitude, y = northing or latitude), whatever order the system defines.

#include <concepts>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/error.h"

namespace tvk::gdal {

// Why a reference text cannot be read, a transformation cannot be made or a point cannot be
// converted. The handlers report `message` to the client.
struct TransformationError {
  std::string message;
};

template <class T>
using TransformResult = Result<T, TransformationError>;

template <class R>
concept PositionRecord = requires(R& r) {
  { r.srs } -> std::convertible_to<std::string_view>;
  r.srs.assign(std::string_view{});
  r.easting = 0.0;
  r.northing = 0.0;
};

// A transformation from a source to a target system; owns its GDAL handle. Used by one thread at
// a time.
class CoordinateTransformation {
 public:
  CoordinateTransformation(void* handle, std::string source_name, std::string target_name) noexcept
      : handle_(handle), source_name_(std::move(source_name)), target_name_(std::move(target_name)) {}
  CoordinateTransformation(CoordinateTransformation&& other) noexcept;
  CoordinateTransformation& operator=(CoordinateTransformation&& other) noexcept;
  CoordinateTransformation(const CoordinateTransformation&) = delete;
  CoordinateTransformation& operator=(const CoordinateTransformation&) = delete;
  ~CoordinateTransformation();

  // "EPSG:25832" when the system has an authority name and code, else its PROJ string.
  const std::string& source_name() const noexcept { return source_name_; }
  const std::string& target_name() const noexcept { return target_name_; }
  void* handle() const noexcept { return handle_; }

 private:
  void* handle_;
  std::string source_name_;
  std::string target_name_;
};

// The longest reference text of a client's that reaches GDAL. GDAL keeps the transformations it
// made last, a hundred or more, with their texts, for the life of the process: 100 texts of 1 MB
// held 350 MB. The definitions of real systems take a few KiB.
inline constexpr std::size_t longest_client_srs_text = 32 * 1024;

// `source` is a stored reference text and read in GDAL's full user-input form; `target` comes
// from a client and is read in the limited form (no file or network access, at most
// longest_client_srs_text bytes; a longer one is refused as GDAL refuses a WKT text too large).
TransformResult<CoordinateTransformation> make_transformation(std::string_view source, std::string_view target);

struct PlanePoint {
  double easting;
  double northing;
};

// Converts one point (no height).
TransformResult<PlanePoint> transform_point(const CoordinateTransformation& transformation, PlanePoint point);

// Moves the record's position only; its `srs` text stays.
template <PositionRecord R>
TransformResult<void> move_position(const CoordinateTransformation& transformation, R& record) {
  auto point = transform_point(transformation, PlanePoint{record.easting, record.northing});
  if (!point) return unexpected(std::move(point).error());
  record.easting = point->easting;
  record.northing = point->northing;
  return {};
}

template <PositionRecord R>
TransformResult<R> apply_transformation(const CoordinateTransformation& transformation, R record,
                                        std::string_view target) {
  auto moved = move_position(transformation, record);
  if (!moved) return unexpected(std::move(moved).error());
  record.srs.assign(target);
  return record;
}

// The transformations made for one request, one per pair (source text, target text), compared
// byte for byte. A pair whose transformation could not be made keeps its error for the rest of
// the request: every later record of it gets the same error without another attempt.
class TransformationCache {
 public:
  TransformResult<const CoordinateTransformation*> get_or_make(std::string_view source, std::string_view target);
  // Transformations kept.
  std::size_t size() const noexcept { return entries_.size(); }
  // Transformations tried to be made, successful or not.
  std::size_t attempts() const noexcept { return attempts_; }

 private:
  struct Key {
    std::string source;
    std::string target;
  };
  struct KeyView {
    std::string_view source;
    std::string_view target;
  };
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(KeyView k) const noexcept {
      const std::size_t h = std::hash<std::string_view>{}(k.source);
      return h ^ (std::hash<std::string_view>{}(k.target) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
    }
    std::size_t operator()(const Key& k) const noexcept { return (*this)(KeyView{k.source, k.target}); }
  };
  struct Equal {
    using is_transparent = void;
    static KeyView view(const Key& k) { return {k.source, k.target}; }
    static KeyView view(KeyView k) { return k; }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const noexcept {
      return view(a).source == view(b).source && view(a).target == view(b).target;
    }
  };
  using Map = std::unordered_map<Key, CoordinateTransformation, Hash, Equal>;
  Map entries_;
  std::unordered_map<Key, TransformationError, Hash, Equal> failures_;
  std::size_t attempts_ = 0;
  // The entry found last: records of one request mostly share their source text, and two string
  // comparisons are cheaper than hashing both texts for every record. Map nodes never move.
  Map::value_type* last_ = nullptr;
};

// The record in the target system; unchanged, without calling GDAL, when `target` is empty or
// equal to the record's own `srs`.
template <PositionRecord R>
TransformResult<R> transform_points_to_srs(R record, std::string_view target) {
  if (target.empty() || std::string_view(record.srs) == target) return record;
  auto transformation = make_transformation(record.srs, target);
  if (!transformation) return unexpected(std::move(transformation).error());
  return apply_transformation(*transformation, std::move(record), target);
}

// The record's position in `target` through the request's cache, its `srs` text left as it is, for
// records that get `target` as their text only when they go out: a client's text may be long, and
// a copy in each of many records held at once would be as many times that long. False, without
// calling GDAL, when the position stays (`target` empty or equal to the record's own `srs`).
template <PositionRecord R>
TransformResult<bool> move_position_cached(TransformationCache& cache, R& record, std::string_view target) {
  if (target.empty() || std::string_view(record.srs) == target) return false;
  auto transformation = cache.get_or_make(record.srs, target);
  if (!transformation) return unexpected(std::move(transformation).error());
  auto moved = move_position(**transformation, record);
  if (!moved) return unexpected(std::move(moved).error());
  return true;
}

// The record in the target system through the request's cache: a transformation is made, or
// fails, once per distinct pair.
template <PositionRecord R>
TransformResult<R> transform_points_to_srs_cached(TransformationCache& cache, R record, std::string_view target) {
  auto moved = move_position_cached(cache, record, target);
  if (!moved) return unexpected(std::move(moved).error());
  if (*moved) record.srs.assign(target);
  return record;
}

}  // namespace tvk::gdal
