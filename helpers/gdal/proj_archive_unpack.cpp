#include "helpers/gdal/proj_archive_unpack.h"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <memory>

#include "core/os_error.h"
#include "helpers/gdal/text_forms.h"
#include "helpers/log/log.h"

namespace tvk::gdal {

namespace {

constexpr std::string_view k_target = "tvk_helper::gdal_helper";
constexpr std::size_t k_buffer_size = 8192;

struct ArchiveCloser {
  void operator()(zip_t* za) const { zip_discard(za); }
};
struct EntryCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;
using Entry = std::unique_ptr<zip_file_t, EntryCloser>;

Result<Archive> open_archive(std::span<const unsigned char> bytes) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* za = source ? zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
  if (!za) {
    if (source) zip_source_free(source);
    Error e = Error::make(zip_error_strerror(&error));
    zip_error_fini(&error);
    return unexpected(std::move(e));
  }
  zip_error_fini(&error);
  return Archive(za);
}

// An open file under a temporary name that is removed unless it was renamed into place.
class PendingFile {
 public:
  PendingFile(std::filesystem::path temporary, int fd) : temporary_(std::move(temporary)), fd_(fd) {}
  PendingFile(const PendingFile&) = delete;
  ~PendingFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
  }
  int fd() const { return fd_; }
  // Closes the file and renames it to `target`; returns an errno value, 0 on success.
  int commit(const std::filesystem::path& target) {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return errno;
    if (::rename(temporary_.c_str(), target.c_str()) != 0) return errno;
    temporary_.clear();
    return 0;
  }

 private:
  std::filesystem::path temporary_;
  int fd_;
};

// Writes all of [data, data + size); returns an errno value, 0 on success.
int write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

Result<void> unpack_entry(zip_t* za, const char* name, const std::filesystem::path& dir) {
  const std::filesystem::path target = dir / name;
  const std::string created = "Couldn't create file " + quoted_form(target.native()) + " in `setup_gdal`";
  const std::string written = "Couldn't write file " + quoted_form(target.native()) + " in `setup_gdal`";

  // One name per entry is enough: unpacking runs under the directory's lock. A file left by a
  // killed run is overwritten by the next one.
  auto temporary = dir / ("." + std::string(name) + ".unpacking");
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return unexpected(os_error(created, errno));
  PendingFile file(std::move(temporary), fd);

  Entry entry(zip_fopen(za, name, ZIP_FL_ENC_RAW));
  if (!entry)
    return unexpected(
        error_with_cause("Failed to extract `" + std::string(name) + "` from zip in `setup_gdal`", zip_strerror(za)));

  std::uint64_t total = 0;
  char buffer[k_buffer_size];
  for (;;) {
    // libzip checks the CRC-32 when the last byte has been read and fails that read.
    const zip_int64_t n = zip_fread(entry.get(), buffer, sizeof buffer);
    if (n < 0) return unexpected(error_with_cause(written, zip_file_strerror(entry.get())));
    if (n == 0) break;
    if (const int err = write_all(file.fd(), buffer, static_cast<std::size_t>(n)); err != 0)
      return unexpected(os_error(written, err));
    total += static_cast<std::uint64_t>(n);
  }
  if (const int err = file.commit(target); err != 0) return unexpected(os_error(written, err));

  log::event(log::Level::Debug, k_target, quoted_form(target.native()) + " -> " + std::to_string(total));
  return {};
}

}  // namespace

Result<void> unpack_proj_archive(std::span<const unsigned char> archive, const std::filesystem::path& dir) {
  auto za = open_archive(archive);
  if (!za) return unexpected(std::move(za).error());
  const zip_int64_t count = zip_get_num_entries(za->get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(za->get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (!name)
      return unexpected(error_with_cause("Failed to extract `` from zip in `setup_gdal`", zip_strerror(za->get())));
    if (auto r = unpack_entry(za->get(), name, dir); !r) return r;
  }
  return {};
}

}  // namespace tvk::gdal
