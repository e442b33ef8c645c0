#pragma once
// Unpacks a ZIP archive held in memory into a directory.

#include <filesystem>
#include <span>

#include "core/error.h"

namespace tvk::gdal {

// Writes every entry of `archive` into `dir` under its stored name, each file first under a
// temporary name and then renamed into place, so that a process that has the old file open
// (PROJ keeps proj.db open) goes on reading a whole file. Entries are checked against their
// CRC-32. The caller holds the directory's lock, so one unpacking runs at a time. Logs one DEBUG
// event per file: the quoted path, " -> " and the bytes written.
Result<void> unpack_proj_archive(std::span<const unsigned char> archive, const std::filesystem::path& dir);

}  // namespace tvk::gdal
