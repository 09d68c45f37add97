// The namespace lab: LAN hosts, router and WAN peer with the router's counters, and softflowd on the router.
#include "tests/e2e/netns_lab.h"

#include <unistd.h>

#include <fstream>
#include <thread>

#include "tests/support/temp_dir.h"

namespace testsupport {
namespace {

using namespace std::chrono_literals;

const std::filesystem::path kIp = "/usr/sbin/ip";

long long CounterBytes(const std::string& listing) {
  const size_t at = listing.find("bytes ");
  return at == std::string::npos ? -1 : std::stoll(listing.substr(at + 6));
}

}  // namespace

NetnsLab::~NetnsLab() {
  for (auto space = Made.rbegin(); space != Made.rend(); ++space) Ip({"netns", "delete", *space});
}

std::vector<std::string> NetnsLab::In(const std::string& space, std::vector<std::string> command) const {
  command.insert(command.begin(), {"netns", "exec", space});
  return command;
}

int NetnsLab::Ip(const std::vector<std::string>& arguments) const {
  ChildProcess process(kIp, arguments, Dir / "ip.log");
  process.ReadAll(15s);
  return process.Wait(1s).value_or(-1);
}

std::string NetnsLab::Build(size_t hosts) {
  if (::geteuid() != 0) return "needs root to create network namespaces";
  const std::string suffix = std::to_string(::getpid());
  Router = "fk-rtr-" + suffix;
  Wan = "fk-wan-" + suffix;
  if (Ip({"netns", "add", Router}) != 0) return "cannot create a network namespace: " + ReadFile(Dir / "ip.log");
  Made.push_back(Router);
  std::vector<std::string> spaces = {Wan};
  for (size_t i = 0; i < hosts; ++i) {
    const std::string n = std::to_string(11 + i);
    Hosts.push_back({"fk-h" + n + "-" + suffix, "10.99.0." + n, "2001:db8:99::" + n,
                     "2001:db8:99:0:5c1e:9a2b:73d4:e0" + n, ""});
    spaces.push_back(Hosts.back().Space);
  }
  for (const std::string& space : spaces) {
    if (Ip({"netns", "add", space}) != 0) return "ip netns add " + space + ": " + ReadFile(Dir / "ip.log");
    Made.push_back(space);
  }
  const auto sysctl = [&](const std::string& space, const std::string& setting) {
    return In(space, {"/usr/sbin/sysctl", "-q", "-w", setting});
  };
  std::vector<std::vector<std::string>> commands = {
      {"-n", Router, "link", "add", "br0", "type", "bridge"},
      {"-n", Router, "link", "add", "wan0", "type", "veth", "peer", "name", "eth0", "netns", Wan},
      sysctl(Router, "net.ipv4.ip_forward=1"),
      sysctl(Router, "net.ipv6.conf.all.forwarding=1"),
      {"-n", Router, "address", "add", "10.99.0.1/16", "dev", "br0"},
      {"-n", Router, "address", "add", "2001:db8:99::1/64", "dev", "br0", "nodad"},
      {"-n", Router, "address", "add", "172.31.99.1/24", "dev", "wan0"},
      {"-n", Router, "address", "add", "2001:db8:ff::1/64", "dev", "wan0", "nodad"},
      {"-n", Router, "link", "set", "lo", "up"},
      {"-n", Router, "link", "set", "br0", "up"},
      {"-n", Router, "link", "set", "wan0", "up"},
      {"-n", Wan, "address", "add", std::string(kWanIpv4) + "/24", "dev", "eth0"},
      {"-n", Wan, "address", "add", std::string(kWanIpv6) + "/64", "dev", "eth0", "nodad"},
      {"-n", Wan, "link", "set", "lo", "up"},
      {"-n", Wan, "link", "set", "eth0", "up"},
      {"-n", Wan, "route", "add", "default", "via", "172.31.99.1"},
      {"-n", Wan, "-6", "route", "add", "default", "via", "2001:db8:ff::1"},
  };
  for (size_t i = 0; i < Hosts.size(); ++i) {
    const LabHost& host = Hosts[i];
    const std::string port = "lan" + std::to_string(i);
    const std::vector<std::vector<std::string>> more = {
        {"-n", Router, "link", "add", port, "type", "veth", "peer", "name", "eth0", "netns", host.Space},
        {"-n", Router, "link", "set", port, "master", "br0"},
        {"-n", Router, "link", "set", port, "up"},
        {"-n", host.Space, "address", "add", host.Ipv4 + "/16", "dev", "eth0"},
        {"-n", host.Space, "address", "add", host.StableIpv6 + "/64", "dev", "eth0", "nodad"},
        {"-n", host.Space, "address", "add", host.PrivacyIpv6 + "/64", "dev", "eth0", "nodad"},
        {"-n", host.Space, "link", "set", "lo", "up"},
        {"-n", host.Space, "link", "set", "eth0", "up"},
        {"-n", host.Space, "route", "add", "default", "via", "10.99.0.1"},
        {"-n", host.Space, "-6", "route", "add", "default", "via", "2001:db8:99::1"},
    };
    commands.insert(commands.end(), more.begin(), more.end());
  }
  for (const auto& command : commands) {
    if (Ip(command) != 0) {
      std::string line = "ip";
      for (const std::string& word : command) line += " " + word;
      return line + ": " + ReadFile(Dir / "ip.log");
    }
  }
  for (LabHost& host : Hosts) {
    const std::string link = RunAndRead(kIp, {"-n", host.Space, "-br", "link", "show", "eth0"});
    // "eth0@if5  UP  02:aa:bb:cc:dd:ee <...>": the MAC is the first word with a colon.
    host.Mac = link.substr(link.rfind(' ', link.find(':')) + 1, 17);
  }
  // The kernel's own account: bytes of forwarded packets from and to each LAN host's addresses.
  std::string rules = "table inet fkacct {\n";
  for (size_t i = 0; i < Hosts.size(); ++i) {
    rules += "  counter sent" + std::to_string(i) + " {}\n  counter received" + std::to_string(i) + " {}\n";
  }
  rules += "  chain forward {\n    type filter hook forward priority 0; policy accept;\n";
  for (size_t i = 0; i < Hosts.size(); ++i) {
    const LabHost& host = Hosts[i];
    const std::string n = std::to_string(i);
    const std::string ipv6 = "{ " + host.StableIpv6 + ", " + host.PrivacyIpv6 + " }";
    rules += "    ip saddr " + host.Ipv4 + " counter name sent" + n + "\n";
    rules += "    ip6 saddr " + ipv6 + " counter name sent" + n + "\n";
    rules += "    ip daddr " + host.Ipv4 + " counter name received" + n + "\n";
    rules += "    ip6 daddr " + ipv6 + " counter name received" + n + "\n";
  }
  rules += "  }\n}\n";
  WriteFile(Dir / "accounting.nft", rules);
  if (Ip(In(Router, {"nft", "-f", (Dir / "accounting.nft").string()})) != 0) {
    return "nft: " + ReadFile(Dir / "ip.log");
  }
  return {};
}

Totals NetnsLab::Counters(size_t index) const {
  const auto bytes = [&](const std::string& name) {
    return CounterBytes(
        RunAndRead(kIp, In(Router, {"nft", "list", "counter", "inet", "fkacct", name + std::to_string(index)})));
  };
  return {bytes("sent"), bytes("received")};
}

LabSoftflowd::LabSoftflowd(const NetnsLab& lab, const std::filesystem::path& dir, int port,
                           const std::vector<std::string>& timeouts)
    : Lab(lab), Dir(dir), Socket((dir / "softflowd.ctl").string()) {
  std::vector<std::string> command = {"/usr/sbin/softflowd", "-d", "-i", "br0", "-n",
                                      "127.0.0.1:" + std::to_string(port), "-v", "10", "-c", Socket, "-p",
                                      (dir / "softflowd.pid").string()};
  for (const std::string& timeout : timeouts) command.insert(command.end(), {"-t", timeout});
  Process = std::make_unique<ChildProcess>(kIp, Lab.In(Lab.Router, command), dir / "softflowd.log");
}

LabSoftflowd::~LabSoftflowd() = default;

std::string LabSoftflowd::Control(const std::string& command) const {
  return RunAndRead(kIp, Lab.In(Lab.Router, {"/usr/sbin/softflowctl", "-c", Socket, command}));
}

long long LabSoftflowd::Statistic(const std::string& statistics, const std::string& label) {
  const size_t at = statistics.find(label + ": ");
  return at == std::string::npos ? -1LL : std::stoll(statistics.substr(at + label.size() + 2));
}

long long LabSoftflowd::FlushAndStop(const std::string& lan_address, std::chrono::steady_clock::time_point deadline,
                                     std::string& why) {
  std::string statistics = Control("statistics");
  const long long captured = Statistic(statistics, "Packets received by libpcap");
  while (Statistic(statistics, "Packets processed") < captured) {
    if (std::chrono::steady_clock::now() > deadline) {
      why = "softflowd kept packets back:\n" + statistics;
      return -1;
    }
    Lab.Ip(Lab.In(Lab.Router, {"/bin/bash", "-c",
                               "for i in {1..50}; do echo flush > /dev/udp/" + lan_address + "/9; done"}));
    std::this_thread::sleep_for(100ms);
    statistics = Control("statistics");
  }
  Control("expire-all");
  // The export is done when the count of exported records stops growing.
  long long exported = -1;
  for (;;) {
    std::this_thread::sleep_for(300ms);
    statistics = Control("statistics");
    const size_t at = statistics.find("Flows exported: ");
    const size_t open = statistics.find('(', at);
    const long long now = at == std::string::npos ? -1 : std::stoll(statistics.substr(open + 1));
    if (now == exported && now >= 0) break;
    exported = now;
    if (std::chrono::steady_clock::now() > deadline) {
      why = "softflowd did not finish its export:\n" + statistics;
      return -1;
    }
  }
  Control("shutdown");
  if (!Process->Wait(5s).has_value()) {
    why = "softflowd did not stop: " + ReadFile(Dir / "softflowd.log");
    return -1;
  }
  return exported;
}

}  // namespace testsupport
