/*
 * Opens a stored file, checks its kind and size on the open descriptor, and reads it whole as
 * UTF-8. read_text_file does both steps in one call; callers that must take room first use
 * OpenTextFile and ask for its size in between.
 */
#include "server/db_datastore/text_file.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/os_error.h"
#include "helpers/log/utf8.h"

namespace tvk::datastore {
namespace {

FileReadError read_error(int err) { return FileReadError{os_error_text(err)}; }

// Closes the descriptor on every path out until it is released.
struct Descriptor {
  // A negative value means there is nothing to close.
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

}  // namespace

std::string utf8_error_text(std::size_t valid_up_to) {
  return "Utf8Error { valid_up_to: " + std::to_string(valid_up_to) + " }";
}

Result<OpenTextFile, FileReadError> OpenTextFile::open(const std::string& path) {
  // O_NONBLOCK: opening a FIFO without a writer would otherwise wait for one.
  Descriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
  if (file.fd < 0) return unexpected(read_error(errno));
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return unexpected(read_error(errno));
  // Tested ahead of the regular-file check, so that a directory gets the system's own error text.
  if (S_ISDIR(info.st_mode)) return unexpected(read_error(EISDIR));
  if (!S_ISREG(info.st_mode)) return unexpected(FileReadError{"not a regular file"});
  // Ownership passes to the new object; without the release the descriptor would be closed on
  // return.
  return OpenTextFile(file.release(), static_cast<std::size_t>(std::max<off_t>(info.st_size, 0)));
}

OpenTextFile::OpenTextFile(OpenTextFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

OpenTextFile::~OpenTextFile() {
  if (fd_ >= 0) ::close(fd_);
}

// Reading moves the descriptor's position, so a second call finds the end and gives an empty text.
// A file that shrank gives what is left.
Result<std::string, FileReadError> OpenTextFile::read() {
  std::string content;
  content.reserve(size_);
  char buffer[1 << 16];
  // For 100,000 bytes the reads ask for 65,536, then 34,465, then 1, which returns 0 and ends the
  // loop.
  for (;;) {
    // One byte more than the size is asked for at the end, to tell a file that grew.
    const std::size_t wanted = std::min(sizeof buffer, size_ + 1 - content.size());
    const ssize_t n = ::read(fd_, buffer, wanted);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(read_error(errno));
    }
    if (content.size() + static_cast<std::size_t>(n) > size_)
      return unexpected(FileReadError{"the file grew while it was read"});
    content.append(buffer, static_cast<std::size_t>(n));
  }
  // Checked on the whole text, because a character may be split between two reads.
  if (auto bad = first_invalid_utf8(content)) {
    return unexpected(FileReadError{"stream did not contain valid UTF-8: " + utf8_error_text(*bad)});
  }
  return content;
}

Result<std::string, FileReadError> read_text_file(const std::string& path) {
  auto file = OpenTextFile::open(path);
  if (!file) return unexpected(std::move(file).error());
  return file->read();
}

}  // namespace tvk::datastore
