// The datagrams received and not yet decoded: chunks of memory handed from the receiving thread to the decoding one.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <vector>

#include "common/mutex.h"
#include "common/thread_annotations.h"

namespace flowkeeper {

// One received datagram as a chunk holds it.
struct QueuedDatagram {
  uint32_t Sender = 0;  // IPv4 address, host order
  bool Truncated = false;
  std::span<const uint8_t> Data;
};

// Datagrams packed one after another, with what the kernel said while they were received.
class DatagramChunk {
 public:
  static constexpr std::size_t kSize = 256 * 1024;

  DatagramChunk();
  // Whether a datagram of `length` bytes still fits.
  bool Fits(std::size_t length) const;
  // REQUIRES: Fits(data.size()).
  void Add(uint32_t sender, bool truncated, std::span<const uint8_t> data);
  bool Empty() const { return Count == 0; }
  // Calls `take` with each datagram in the order they were added.
  template <class Take>
  void ForEach(Take&& take) const;
  void Clear();

  uint32_t KernelDrops = 0;  // datagrams the kernel dropped while these were received

 private:
  struct Header {
    uint32_t Sender;
    uint32_t Length;  // of the data that follows; the next header starts at the next multiple of 8
    uint32_t Truncated;
    uint32_t Unused;
  };
  static std::size_t Span(std::size_t length) { return sizeof(Header) + (length + 7) / 8 * 8; }

  std::unique_ptr<uint8_t[]> Bytes;  // not cleared: only what the datagrams fill is ever touched
  std::size_t Used = 0;
  std::size_t Count = 0;
};

// Full chunks on their way from the receiving thread to the decoding one,
// and the empty ones coming back; at most kChunkLimit chunks exist. The
// receiving thread waits for an empty chunk when all are full, leaving the
// datagrams in the socket's buffer, which the kernel then counts as dropped
// once it overflows. Thread safety: Lock guards everything; one thread
// fills, another drains.
class DatagramQueue {
 public:
  // 32 MiB: about a fifth of a second of a 3 M records a second stream, for
  // the decoding thread to fall behind without a datagram being lost.
  static constexpr std::size_t kChunkLimit = 128;

  // An empty chunk, made when none is free and the limit allows, else
  // waited for; null once Stop was called.
  std::unique_ptr<DatagramChunk> Empty() EXCLUDES(Lock);
  // Hands a chunk to the decoding thread.
  void Full(std::unique_ptr<DatagramChunk> chunk) EXCLUDES(Lock);
  // Whether full chunks wait for the decoding thread.
  bool Busy() const EXCLUDES(Lock);
  // The oldest full chunk, waiting until `deadline` for one; null when none came or after Stop.
  std::unique_ptr<DatagramChunk> TakeFull(std::chrono::steady_clock::time_point deadline) EXCLUDES(Lock);
  // Gives a drained chunk back for reuse.
  void Done(std::unique_ptr<DatagramChunk> chunk) EXCLUDES(Lock);
  // Ends every wait; the queue hands out nothing more.
  void Stop() EXCLUDES(Lock);
  bool Stopping() const EXCLUDES(Lock);

 private:
  mutable common::Mutex Lock;
  common::CondVar Changed;
  std::deque<std::unique_ptr<DatagramChunk>> FullChunks GUARDED_BY(Lock);
  std::vector<std::unique_ptr<DatagramChunk>> EmptyChunks GUARDED_BY(Lock);
  std::size_t Made GUARDED_BY(Lock) = 0;
  bool Stopped GUARDED_BY(Lock) = false;
};

template <class Take>
void DatagramChunk::ForEach(Take&& take) const {
  std::size_t at = 0;
  for (std::size_t i = 0; i < Count; ++i) {
    Header header;
    std::copy_n(Bytes.get() + at, sizeof header, reinterpret_cast<uint8_t*>(&header));
    take(QueuedDatagram{header.Sender, header.Truncated != 0,
                        std::span<const uint8_t>(Bytes.get() + at + sizeof header, header.Length)});
    at += Span(header.Length);
  }
}

}  // namespace flowkeeper
