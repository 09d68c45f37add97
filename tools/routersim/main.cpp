// routersim: a simulated router serving IP-accounting rows on 127.0.0.1 for demos, tests and benchmarks.
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <exception>
#include <iostream>
#include <optional>
#include <span>
#include <stdexcept>

#include "tools/routersim/flow_export.h"
#include "tools/routersim/options.h"
#include "tools/routersim/server.h"
#include "tools/routersim/totals_ledger.h"
#include "tools/routersim/traffic_generator.h"

using namespace flowkeeper::routersim;

int main(int argc, char** argv) {
  Options options;
  std::optional<TrafficGenerator> generator;
  try {
    options = ParseOptions(std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc - 1)));
    if (options.Help) {
      std::cout << UsageText();
      return 0;
    }
    generator.emplace(PlaceHosts(options.Networks, options.Hosts), options.Networks, options.Seed);
    generator->SetGranularity(options.Sampling);
  } catch (const std::invalid_argument& error) {
    std::cerr << "routersim: " << error.what() << "\nTry 'routersim --help'.\n";
    return 2;
  }
  try {
    TotalsLedger ledger(generator->Hosts());
    if (!options.TotalsFile.empty()) ledger.WriteFile(options.TotalsFile);
    boost::asio::io_context context(1);
    boost::asio::signal_set signals(context, SIGINT, SIGTERM);
    signals.async_wait([&context](boost::system::error_code, int) { context.stop(); });
    std::optional<Server> server;
    std::optional<FlowExport> flows;
    if (options.FlowPort != 0) {
      flows.emplace(context, options, *generator, ledger);
      flows->Start();
      std::cout << "exporting flows to " << FormatAddress(options.FlowAddress) << ":" << options.FlowPort << std::endl;
    } else {
      server.emplace(context, options, *generator, ledger);
      server->Start();
      std::cout << "listening on 127.0.0.1:" << server->Port() << std::endl;
    }
    context.run();
    if (flows) flows->Stop();
    if (!options.TotalsFile.empty()) ledger.WriteFile(options.TotalsFile);
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "routersim: " << error.what() << std::endl;
    return 1;
  }
}
