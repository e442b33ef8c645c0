#pragma once
// Boreholes projected onto the segments of a line: the first segment in line order whose
// projection parameter lies in [-1e-9, 1.000000001] and whose foot lies within the distance wins.

#include <cstdint>
#include <vector>

#include "server/datastore_api/records.h"

namespace tvk::handlers {

struct Point2 {
  double x = 0;
  double y = 0;
};

struct LineProjection {
  Point2 projected_point;
  double distance_along_segment = 0;  // from the segment's start to the foot
  double distance_to_line = 0;
  std::uint64_t segment_index = 0;
};

struct ProjectedBorehole {
  datastore::BoreholeRecord borehole;
  LineProjection projection;
};
inline std::size_t heap_bytes(const ProjectedBorehole& p) { return heap_bytes_of(p.borehole); }

// Consumes the boreholes and keeps those within reach, in their order. `max_distance_squared` is
// the projection distance times itself (so a negative distance acts as its absolute value; NaN
// or infinity sets no limit).
std::vector<ProjectedBorehole> project_boreholes_on_line(std::vector<datastore::BoreholeRecord> boreholes,
                                                         const std::vector<Point2>& line, double max_distance_squared);

}  // namespace tvk::handlers
