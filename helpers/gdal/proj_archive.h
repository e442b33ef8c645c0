#pragma once
// The PROJ data (proj.db, proj.ini, initialisation files, JSON schemas and two grids) as one ZIP
// archive, zipped at build time and linked into the executable.

#include <span>

namespace tvk::gdal {

std::span<const unsigned char> embedded_proj_archive();

}  // namespace tvk::gdal
