// The datagrams received and not yet decoded: chunks of memory handed from the receiving thread to the decoding one.
#include "service/flow/datagram_queue.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace flowkeeper {

DatagramChunk::DatagramChunk() : Bytes(new uint8_t[kSize]) {}

bool DatagramChunk::Fits(std::size_t length) const { return Span(length) <= kSize - Used; }

void DatagramChunk::Add(uint32_t sender, bool truncated, std::span<const uint8_t> data) {
  const Header header{sender, static_cast<uint32_t>(data.size()), truncated ? 1u : 0u, 0};
  std::memcpy(Bytes.get() + Used, &header, sizeof header);
  if (!data.empty()) std::memcpy(Bytes.get() + Used + sizeof header, data.data(), data.size());
  Used += Span(data.size());
  ++Count;
}

void DatagramChunk::Clear() {
  Used = 0;
  Count = 0;
  KernelDrops = 0;
}

std::unique_ptr<DatagramChunk> DatagramQueue::Empty() {
  common::MutexLock hold(Lock);
  while (!Stopped && EmptyChunks.empty() && Made >= kChunkLimit) Changed.Wait(Lock);
  if (Stopped) return nullptr;
  if (!EmptyChunks.empty()) {
    std::unique_ptr<DatagramChunk> chunk = std::move(EmptyChunks.back());
    EmptyChunks.pop_back();
    return chunk;
  }
  ++Made;
  return std::make_unique<DatagramChunk>();
}

void DatagramQueue::Full(std::unique_ptr<DatagramChunk> chunk) {
  {
    common::MutexLock hold(Lock);
    FullChunks.push_back(std::move(chunk));
  }
  Changed.SignalAll();
}

std::unique_ptr<DatagramChunk> DatagramQueue::TakeFull(std::chrono::steady_clock::time_point deadline) {
  common::MutexLock hold(Lock);
  while (!Stopped && FullChunks.empty() && Changed.WaitUntil(Lock, deadline)) {}
  if (Stopped || FullChunks.empty()) return nullptr;
  std::unique_ptr<DatagramChunk> chunk = std::move(FullChunks.front());
  FullChunks.pop_front();
  return chunk;
}

void DatagramQueue::Done(std::unique_ptr<DatagramChunk> chunk) {
  chunk->Clear();
  {
    common::MutexLock hold(Lock);
    EmptyChunks.push_back(std::move(chunk));
  }
  Changed.SignalAll();
}

void DatagramQueue::Stop() {
  {
    common::MutexLock hold(Lock);
    Stopped = true;
  }
  Changed.SignalAll();
}

bool DatagramQueue::Busy() const {
  common::MutexLock hold(Lock);
  return !FullChunks.empty();
}

bool DatagramQueue::Stopping() const {
  common::MutexLock hold(Lock);
  return Stopped;
}

}  // namespace flowkeeper
