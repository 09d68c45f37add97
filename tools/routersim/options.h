// Command line of the router simulator.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tools/routersim/networks.h"

namespace flowkeeper::routersim {

enum class Fault { kNone, kUnauthorized, kClose, kStall, kMalformed, kTruncate, kEndless };

struct Options {
  std::uint16_t Port = 0;
  std::uint64_t Hosts = 50;
  std::vector<Network> Networks;  // parsed --networks, default 192.168.20.0/255.255.252.0
  std::string User;
  std::string Password;
  Fault FaultKind = Fault::kNone;
  bool ConnectionClose = false;
  std::uint64_t Seed = 1;
  std::string TotalsFile;              // empty: no totals file
  std::optional<std::int64_t> StepMs;  // fixed simulated time per read, else the real time elapsed
  std::uint32_t FlowAddress = 0;  // --flow HOST:PORT; FlowPort 0: no flow export (serve HTTP)
  std::uint16_t FlowPort = 0;
  int FlowVersion = 10;           // --flow-version 5, 9 or 10 (IPFIX)
  std::uint32_t ActiveTimeoutS = 60;    // --active-timeout: a flow is exported after this long
  std::uint32_t InactiveTimeoutS = 15;  // a flow without packets this long is exported
  bool Ipv6 = false;                    // --ipv6: hosts of even address also talk IPv6
  std::uint32_t Sampling = 1;           // --sampling N: 1 packet in N exported
  bool Help = false;
};

// Parses the arguments after the program name; "--name value" and
// "--name=value" are both accepted. Throws std::invalid_argument with a
// sentence for an unknown option, a missing or bad value, or hosts that do
// not fit in the networks.
Options ParseOptions(std::span<const char* const> arguments);

// The --help text.
std::string UsageText();

}  // namespace flowkeeper::routersim
