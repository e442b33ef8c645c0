#include "server/db_datastore/text_file.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/os_error.h"
#include "helpers/log/utf8.h"

namespace tvk::datastore {
namespace {

FileReadError read_error(int err) { return FileReadError{os_error_text(err)}; }

// Closes the descriptor on every path out.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::string utf8_error_text(std::size_t valid_up_to) {
  return "Utf8Error { valid_up_to: " + std::to_string(valid_up_to) + " }";
}

Result<std::string, FileReadError> read_text_file(const std::string& path) {
  // O_NONBLOCK: opening a FIFO without a writer would otherwise wait for one.
  Descriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
  if (file.fd < 0) return unexpected(read_error(errno));
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return unexpected(read_error(errno));
  if (S_ISDIR(info.st_mode)) return unexpected(read_error(EISDIR));
  if (!S_ISREG(info.st_mode)) return unexpected(FileReadError{"not a regular file"});

  std::string content;
  if (info.st_size > 0) content.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(read_error(errno));
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
  if (auto bad = first_invalid_utf8(content)) {
    return unexpected(FileReadError{"stream did not contain valid UTF-8: " + utf8_error_text(*bad)});
  }
  return content;
}

}  // namespace tvk::datastore
