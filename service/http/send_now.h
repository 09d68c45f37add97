// Writing an answer's pieces to a plain TCP socket at once, as far as the socket takes them.
#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <vector>

namespace flowkeeper {

// Writes the front of `buffers` to the connected stream socket `socket`
// without waiting: gathered writes of up to IOV_MAX pieces each (Asio's own
// writes take 64), for as long as the socket takes all it is given. Removes
// what was written from `buffers`, so that what is left can be sent later.
// Sets `error` when the socket failed (a closed peer among others), not when
// it is merely full. Never raises SIGPIPE.
void SendNow(int socket, std::vector<boost::asio::const_buffer>& buffers, boost::system::error_code& error);

}  // namespace flowkeeper
