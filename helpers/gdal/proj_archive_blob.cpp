// The archive bytes are pulled in by the assembler, so they reach the executable unchanged and
// without a generated source file of several megabytes. TVK_PROJ_ARCHIVE_PATH is the zipped
// data in the build tree (set by CMake, which also recompiles this file when the archive changes).

#include "helpers/gdal/proj_archive.h"

asm(".section .rodata.tvk_proj_archive,\"a\",@progbits\n"
    ".balign 16\n"
    ".type tvk_proj_archive_begin, @object\n"
    "tvk_proj_archive_begin:\n"
    ".incbin \"" TVK_PROJ_ARCHIVE_PATH
    "\"\n"
    "tvk_proj_archive_end:\n"
    ".size tvk_proj_archive_begin, tvk_proj_archive_end - tvk_proj_archive_begin\n"
    ".previous\n");

extern "C" const unsigned char tvk_proj_archive_begin[];
extern "C" const unsigned char tvk_proj_archive_end[];

namespace tvk::gdal {

std::span<const unsigned char> embedded_proj_archive() { return {tvk_proj_archive_begin, tvk_proj_archive_end}; }

}  // namespace tvk::gdal
