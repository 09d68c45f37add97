// A stand-alone HTTP server for load runs: the service's pages over a fixed history.
//
// page_server [--port P] [--hosts N] [--snapshots K]
// Serves the pages on 0.0.0.0:P (0 = a free port) from K stored snapshots
// of N hosts each, prints "listening on 127.0.0.1:PORT" and runs until
// SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "service/http/http_server.h"
#include "bench/http/fixed_source.h"
#include "tests/service/pages/served_pages.h"

namespace {

int Number(std::string_view text, const char* what) {
  try {
    return std::stoi(std::string(text));
  } catch (const std::exception&) {
    throw std::runtime_error(std::string("'") + std::string(text) + "' is not a valid " + what);
  }
}

}  // namespace

int main(int argc, char** argv) {
  try {
    int port = 0, hosts = 200, snapshots = 100;
    for (int i = 1; i < argc; ++i) {
      const std::string_view option = argv[i];
      if (i + 1 >= argc) throw std::runtime_error("Missing value after " + std::string(option));
      const std::string_view value = argv[++i];
      if (option == "--port")
        port = Number(value, "port");
      else if (option == "--hosts")
        hosts = Number(value, "host count");
      else if (option == "--snapshots")
        snapshots = Number(value, "snapshot count");
      else
        throw std::runtime_error("Unknown option " + std::string(option));
    }
    if (port < 0 || port > 65535) throw std::runtime_error("The port must be 0 to 65535");

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before the server threads start

    const flowkeeper::FixedPageSource source(hosts, snapshots);
    const flowkeeper::RouteTable routes = flowkeeper::ServedPages(source);
    flowkeeper::HttpServer server(routes);
    server.Start(static_cast<std::uint16_t>(port));
    std::cout << "listening on 127.0.0.1:" << server.Port() << std::endl;
    int received = 0;
    sigwait(&signals, &received);
    server.Stop();
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "page_server: " << error.what() << "\n";
    return 1;
  }
}
