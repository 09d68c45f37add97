// A steady IPFIX stream to a collector on 127.0.0.1, the same for every collector it is sent to.
//   flow_sender RECORDS_PER_SECOND SECONDS PORT
// One second of records (20 000 hosts, 1500 bytes and one packet each, RouterOS's template) is
// encoded before the first datagram goes out; every further second sends the same datagrams with
// their sequence numbers moved on, so no encoding delays the stream. Each millisecond's share of
// datagrams goes out in one sendmmsg. Prints what was sent and how long it took: a sender that
// fell behind its schedule sent in bursts, and says so.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "tools/routersim/flow_encoder.h"

using namespace std::chrono;

namespace {

constexpr std::size_t kSequenceOffset = 8;  // in the IPFIX message header
constexpr long kSlicesPerSecond = 1000;

std::uint32_t ReadSequence(const std::vector<std::uint8_t>& datagram) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = value << 8 | datagram[kSequenceOffset + i];
  return value;
}

void WriteSequence(std::vector<std::uint8_t>& datagram, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) datagram[kSequenceOffset + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: flow_sender RECORDS_PER_SECOND SECONDS PORT\n");
    return 2;
  }
  const long rate = std::atol(argv[1]);
  const long run_seconds = std::atol(argv[2]);
  const long port = std::atol(argv[3]);
  if (rate <= 0 || run_seconds <= 0 || port <= 0 || port > 65535) {
    std::fprintf(stderr, "flow_sender: the rate, the seconds and the port must be positive (the port at most 65535)\n");
    return 2;
  }
  std::vector<flowkeeper::routersim::SimFlow> flows;
  for (long i = 0; i < rate; ++i) {
    const auto host = static_cast<std::uint32_t>(0x0A000000 + i % 20000);
    flows.push_back({0xCB007109, 0xC6120001, 0xCB007109, host, 1500, 1, 0, 60000});  // 60 s: speeds spread
  }
  flowkeeper::routersim::FlowEncoder encoder(10);
  std::vector<std::vector<std::uint8_t>> datagrams;
  encoder.Encode(flows, 0, datagrams);
  std::vector<std::uint32_t> first_sequence;
  for (const auto& datagram : datagrams) first_sequence.push_back(ReadSequence(datagram));

  const int sender = socket(AF_INET, SOCK_DGRAM, 0);
  if (sender < 0) {
    std::perror("flow_sender: socket");
    return 1;
  }
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  target.sin_port = htons(static_cast<std::uint16_t>(port));
  std::vector<iovec> pieces(datagrams.size());
  std::vector<mmsghdr> messages(datagrams.size());
  for (std::size_t i = 0; i < datagrams.size(); ++i) {
    pieces[i] = iovec{datagrams[i].data(), datagrams[i].size()};
    messages[i].msg_hdr.msg_name = &target;
    messages[i].msg_hdr.msg_namelen = sizeof target;
    messages[i].msg_hdr.msg_iov = &pieces[i];
    messages[i].msg_hdr.msg_iovlen = 1;
  }

  long sent_datagrams = 0;
  long late_slices = 0;
  const auto start = steady_clock::now();
  for (long second = 0; second < run_seconds; ++second) {
    for (std::size_t i = 0; i < datagrams.size(); ++i) {
      WriteSequence(datagrams[i], first_sequence[i] + static_cast<std::uint32_t>(second * rate));
    }
    const auto second_start = start + seconds(second);
    std::size_t next = 0;
    for (long slice = 0; slice < kSlicesPerSecond; ++slice) {
      const auto due = second_start + microseconds(1000000 * slice / kSlicesPerSecond);
      if (steady_clock::now() > due + milliseconds(1)) ++late_slices;
      std::this_thread::sleep_until(due);
      const std::size_t end = datagrams.size() * static_cast<std::size_t>(slice + 1) / kSlicesPerSecond;
      while (next < end) {
        const int count = sendmmsg(sender, &messages[next], static_cast<unsigned>(end - next), 0);
        if (count <= 0) {
          std::perror("flow_sender: sendmmsg");
          return 1;
        }
        next += static_cast<std::size_t>(count);
        sent_datagrams += count;
      }
    }
  }
  const double took = duration<double>(steady_clock::now() - start).count();
  close(sender);
  std::printf("sent %ld records in %ld datagrams in %.2f s (%.0f records/s); %ld of %ld milliseconds began late\n",
              rate * run_seconds, sent_datagrams, took, static_cast<double>(rate * run_seconds) / took, late_slices,
              run_seconds * kSlicesPerSecond);
  return 0;
}
