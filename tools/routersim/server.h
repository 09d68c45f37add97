// The simulated router's HTTP server on 127.0.0.1: accounting reads, credentials and faults.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>

#include "tools/routersim/options.h"
#include "tools/routersim/totals_ledger.h"
#include "tools/routersim/traffic_generator.h"

namespace flowkeeper::routersim {

// Single-threaded asynchronous server: every handler runs on the one thread
// that runs `context`, so the generator and the ledger need no lock. The
// server borrows `options`, `generator` and `ledger`; they must outlive
// `context`'s run.
class Server {
 public:
  // Binds 127.0.0.1:options.Port at once; throws boost::system::system_error
  // when the port cannot be bound.
  Server(boost::asio::io_context& context, const Options& options, TrafficGenerator& generator,
         TotalsLedger& ledger);

  std::uint16_t Port() const;
  // Starts accepting; returns at once.
  void Start();

  // Produces the rows of one read into `body` and its credits (the elapsed
  // time is the real one since the previous read, or --step-ms).
  void ProduceRead(std::string& body, std::vector<Credit>& credits);
  // Adds a served read's credits to the ledger and rewrites the totals file;
  // a failed write is reported on standard error and serving goes on.
  void CommitRead(const std::vector<Credit>& credits);
  const Options& Settings() const { return OptionsRef; }

 private:
  void Accept();

  boost::asio::ip::tcp::acceptor Acceptor;
  const Options& OptionsRef;
  TrafficGenerator& Generator;
  TotalsLedger& Ledger;
  std::chrono::steady_clock::time_point LastRead;
};

}  // namespace flowkeeper::routersim
