// Writing an answer's pieces to a plain TCP socket at once, as far as the socket takes them.
#include "service/http/send_now.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>

namespace flowkeeper {
namespace {

constexpr std::size_t kPiecesPerCall = IOV_MAX;

// Drops the first `written` bytes of `buffers`.
void Consume(std::vector<boost::asio::const_buffer>& buffers, std::size_t written) {
  auto first = buffers.begin();
  while (first != buffers.end() && written >= first->size()) {
    written -= first->size();
    ++first;
  }
  if (first != buffers.end()) *first += written;
  buffers.erase(buffers.begin(), first);
}

}  // namespace

void SendNow(int socket, std::vector<boost::asio::const_buffer>& buffers, boost::system::error_code& error) {
  error.clear();
  std::array<iovec, kPiecesPerCall> pieces;
  while (!buffers.empty()) {
    const std::size_t count = std::min(buffers.size(), kPiecesPerCall);
    std::size_t offered = 0;
    for (std::size_t i = 0; i < count; ++i) {
      // sendmsg only reads the pieces.
      pieces[i] = iovec{const_cast<void*>(buffers[i].data()), buffers[i].size()};
      offered += buffers[i].size();
    }
    msghdr message{};
    message.msg_iov = pieces.data();
    message.msg_iovlen = count;
    const ssize_t written = sendmsg(socket, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) error.assign(errno, boost::system::system_category());
      return;
    }
    Consume(buffers, static_cast<std::size_t>(written));
    if (static_cast<std::size_t>(written) < offered) return;  // the socket is full
  }
}

}  // namespace flowkeeper
