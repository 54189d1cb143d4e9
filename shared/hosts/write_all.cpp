// SPDX-License-Identifier: GPL-2.0-or-later
#include "write_all.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

int WriteAll(int fd, const void* data, std::size_t size, std::size_t* written) {
  const auto* at = static_cast<const unsigned char*>(data);
  std::size_t done = 0;
  int error = 0;
  while (done < size) {
    const ssize_t put = ::write(fd, at + done, size - done);
    if (put > 0) {
      done += static_cast<std::size_t>(put);
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Someone else's non-blocking descriptor (a shared terminal, a pipe).
      pollfd ready{fd, POLLOUT, 0};
      if (::poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
    }
    error = put == 0 ? ENOSPC : errno;
    break;
  }
  if (written != nullptr) *written = done;
  return error;
}
