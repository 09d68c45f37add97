// A small dual-stack network in namespaces: LAN hosts behind a router, a WAN peer, and the router's own byte counters.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/host_totals.h"
#include "tests/support/child_process.h"

namespace testsupport {

// One LAN host: its own namespace and interface (so its own MAC address), an
// IPv4 address, a stable IPv6 address and a privacy-like one (random-looking
// interface identifier), as a phone or laptop has.
struct LabHost {
  std::string Space;  // network namespace
  std::string Ipv4, StableIpv6, PrivacyIpv6;
  std::string Mac;  // "02:..", as `ip link` prints it
};

// LAN hosts -- router (bridge "br0" on the LAN, IPv4 and IPv6 forwarding) --
// WAN peer, made for one test and deleted with the object whatever happened.
// The router's nftables table "inet fkacct" counts per host the bytes it
// forwards from and to the host's three addresses (IPv4 and IPv6 together),
// at their IP length. Needs root.
class NetnsLab {
 public:
  static constexpr const char* kWanIpv4 = "172.31.99.2";
  static constexpr const char* kWanIpv6 = "2001:db8:ff::2";
  static constexpr const char* kLanNetwork = "10.99.0.0";
  static constexpr const char* kLanMask = "255.255.0.0";

  explicit NetnsLab(std::filesystem::path dir) : Dir(std::move(dir)) {}
  ~NetnsLab();
  NetnsLab(const NetnsLab&) = delete;
  NetnsLab& operator=(const NetnsLab&) = delete;

  // Builds the network with `hosts` LAN hosts. Returns an empty text, or why
  // it could not (no root, no namespaces: for GTEST_SKIP; else a failure).
  std::string Build(size_t hosts);

  // `command` run inside namespace `space` (as arguments of /usr/sbin/ip).
  std::vector<std::string> In(const std::string& space, std::vector<std::string> command) const;
  // Runs `ip arguments...` to its end; its exit code, or -1 when it hangs.
  int Ip(const std::vector<std::string>& arguments) const;
  // The router's counters of host `index`: what it sent and received.
  Totals Counters(size_t index) const;

  std::string Router, Wan;
  std::vector<LabHost> Hosts;

 private:
  const std::filesystem::path Dir;  // logs of the set-up
  std::vector<std::string> Made;
};

// softflowd capturing on the router's LAN bridge, exporting IPFIX to
// 127.0.0.1:port of the router's namespace, driven by its control socket.
class LabSoftflowd {
 public:
  // Starts it with the given timeouts ("maxlife=60", ...).
  LabSoftflowd(const NetnsLab& lab, const std::filesystem::path& dir, int port, const std::vector<std::string>& timeouts);
  ~LabSoftflowd();

  // softflowctl `command`: its output.
  std::string Control(const std::string& command) const;
  // A figure of "softflowctl statistics", such as "Packets processed"; -1 when absent.
  static long long Statistic(const std::string& statistics, const std::string& label);

  // Waits until softflowd has processed every packet its capture received
  // so far, then exports every flow it holds and stops. The capture hands
  // packets over a block at a time, so the last ones can wait in a
  // part-filled block: the router pushes them through with datagrams of its
  // own to `lan_address` (inside the network, so no counter and no service
  // counts them). Returns the number of records exported, or -1 when this
  // did not happen by `deadline` (then `why` says what was seen).
  long long FlushAndStop(const std::string& lan_address, std::chrono::steady_clock::time_point deadline,
                         std::string& why);

 private:
  const NetnsLab& Lab;
  const std::filesystem::path Dir;
  const std::string Socket;
  std::unique_ptr<ChildProcess> Process;
};

}  // namespace testsupport
