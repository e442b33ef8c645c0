/*
 * Opens, locks, reads and rewrites one small text file through a single descriptor that
 * VersionFile owns and that also carries the lock. open_locked() comes first; read() and
 * write_marker() then work under its lock, so a caller can compare and replace the content with no
 * other locking process in between. Failures come back as errors that name the path.
 */
#include "helpers/gdal/version_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/os_error.h"
#include "helpers/gdal/text_forms.h"

namespace tvk::gdal {

namespace {

std::string message_for(std::string_view what, const std::filesystem::path& path) {
  return std::string(what) + " the version file at " + quoted_form(path.native()) + " in `setup_gdal`";
}

}  // namespace

Result<VersionFile> VersionFile::open_locked(std::filesystem::path path) {
  // A write lock needs a descriptor open for writing. O_TRUNC is left out because it would empty
  // the file before the lock is held, and O_CLOEXEC keeps started programs from inheriting the
  // descriptor and with it the lock.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return unexpected(os_error(message_for("Couldn't open", path), errno));
  // From here the object owns the descriptor, so a failed lock closes it on return.
  VersionFile file(std::move(path), fd);

  // An open-file-description lock: it belongs to this descriptor alone (not to the process, as
  // classic fcntl locks do), covers the whole file however long it grows (length 0), and is
  // released when the descriptor is closed, also when the process dies.
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  while (::fcntl(file.fd_, F_OFD_SETLKW, &lock) != 0) {
    if (errno != EINTR) return unexpected(os_error(message_for("Couldn't lock", file.path_), errno));
  }
  return file;
}

VersionFile::VersionFile(VersionFile&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_) {
  other.fd_ = -1;
}

VersionFile::~VersionFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::string> VersionFile::read() {
  std::string content;
  char buf[256];
  off_t offset = 0;
  for (;;) {
    // pread leaves the file position alone, so each read() starts at the beginning.
    const ssize_t n = ::pread(fd_, buf, sizeof buf, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(os_error(message_for("Couldn't read", path_), errno));
    }
    if (n == 0) break;
    content.append(buf, static_cast<std::size_t>(n));
    offset += n;
  }
  if (!is_valid_utf8(content))
    return unexpected(error_with_cause(message_for("Couldn't read", path_), "stream did not contain valid UTF-8"));
  return content;
}

Result<void> VersionFile::write_marker(std::string_view marker) {
  // Truncating does not move the position. A second write_marker() would otherwise start where the
  // first ended and leave nul bytes in front.
  if (::lseek(fd_, 0, SEEK_SET) < 0)
    return unexpected(os_error(message_for("Couldn't seek to the beginning of", path_), errno));
  if (::ftruncate(fd_, 0) != 0) return unexpected(os_error(message_for("Couldn't truncate", path_), errno));
  while (!marker.empty()) {
    const ssize_t n = ::write(fd_, marker.data(), marker.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(os_error(message_for("Couldn't write", path_), errno));
    }
    if (n == 0)
      return unexpected(error_with_cause(message_for("Couldn't write", path_), "failed to write whole buffer"));
    marker.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace tvk::gdal
