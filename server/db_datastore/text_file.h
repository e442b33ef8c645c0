#pragma once
// Reading a stored file whole as UTF-8 text: a LAS file or a texture file. Only a regular file is
// read: it is opened without blocking and checked before any read, so that a FIFO cannot hang the
// call nor a device fill the memory.

#include <cstddef>
#include <string>

#include "core/error.h"

namespace tvk::datastore {

struct FileReadError {
  std::string text;  // what failed, for the log or the cause of an item's error
};

// A regular file opened for reading, whose size is known before anything is read, so that its
// room can be taken first.
class OpenTextFile {
 public:
  static Result<OpenTextFile, FileReadError> open(const std::string& path);
  OpenTextFile(OpenTextFile&& other) noexcept;
  OpenTextFile& operator=(OpenTextFile&&) = delete;
  OpenTextFile(const OpenTextFile&) = delete;
  ~OpenTextFile();

  std::size_t size() const { return size_; }
  // The whole content, valid UTF-8; a file that has grown past its size since it was opened fails.
  Result<std::string, FileReadError> read();

 private:
  OpenTextFile(int fd, std::size_t size) : fd_(fd), size_(size) {}
  int fd_;
  std::size_t size_;
};

// The content of the file at `path`, which must be a regular file holding valid UTF-8.
Result<std::string, FileReadError> read_text_file(const std::string& path);

// The diagnostic form of an invalid UTF-8 text's first fault, e.g. "Utf8Error { valid_up_to: 3 }".
std::string utf8_error_text(std::size_t valid_up_to);

}  // namespace tvk::datastore
