#pragma once
// The failure of writing an export archive.

#include "core/error.h"

namespace tvk::exports {

struct ArchiveError {
  enum class Kind {
    EntryTooLarge,  // an entry's compressed or uncompressed size reached 0xFFFFFFFF bytes
    Compression,    // zlib refused (out of memory)
    NoOpenFile,     // data written while no file entry is open
    NameTooLong,    // an entry name longer than the 65,535 bytes a ZIP record can hold
    ListsDiffer,    // lists that belong together element by element differ in length
    Cancelled,      // the call that wanted the archive has ended
    NoRoom,         // the memory budget had no room for the archive's next block
  };
  Kind kind;
  Error error;
};

ArchiveError cancelled_archive();

template <class T>
using ArchiveResult = Result<T, ArchiveError>;

}  // namespace tvk::exports
