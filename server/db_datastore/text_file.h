#pragma once
// Reading a stored file whole as UTF-8 text: a LAS file or a texture file. Only a regular file is
// read: it is opened without blocking and checked before any read, so that a FIFO cannot hang the
// call nor a device fill the memory.

#include <string>

#include "core/error.h"

namespace tvk::datastore {

struct FileReadError {
  std::string text;  // what failed, for the log or the cause of an item's error
};

// The content of the file at `path`, which must be a regular file holding valid UTF-8.
Result<std::string, FileReadError> read_text_file(const std::string& path);

// The diagnostic form of an invalid UTF-8 text's first fault, e.g. "Utf8Error { valid_up_to: 3 }".
std::string utf8_error_text(std::size_t valid_up_to);

}  // namespace tvk::datastore
