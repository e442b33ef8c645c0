/*
 * Opens a stream socket for one address, binds it and starts listening, then hands the open
 * descriptor to the caller, who has to close it.
 */
#include "server/serving/listener.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "core/os_error.h"

namespace tvk::serving {

Result<int> bind_listener(const SocketAddress& address) {
  const int fd = ::socket(address.family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return unexpected(Error::plain(os_error_text(errno)));
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0 ||
      ::listen(fd, listen_backlog) != 0) {
    // Saved first, because close() may overwrite errno.
    const int err = errno;
    ::close(fd);
    return unexpected(Error::plain(os_error_text(err)));
  }
  return fd;
}

}  // namespace tvk::serving
