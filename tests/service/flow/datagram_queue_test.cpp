// The chunks between the collector's receiving and decoding threads: datagrams kept whole and in order, waits that end.
#include "service/flow/datagram_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace flowkeeper {
namespace {

TEST(DatagramChunkTest, GivesBackEachDatagramWholeAndInOrder) {
  // Lengths around the 8-byte alignment of the packing, an empty one and a full-size one.
  const std::vector<size_t> lengths = {0, 1, 7, 8, 9, 1500, 65535};
  DatagramChunk chunk;
  for (size_t i = 0; i < lengths.size(); ++i) {
    std::vector<uint8_t> data(lengths[i]);
    for (size_t j = 0; j < data.size(); ++j) data[j] = static_cast<uint8_t>(i + j);
    ASSERT_TRUE(chunk.Fits(data.size()));
    chunk.Add(static_cast<uint32_t>(0x0A000000 + i), i % 2 == 1, data);
  }
  size_t seen = 0;
  chunk.ForEach([&](const QueuedDatagram& datagram) {
    ASSERT_LT(seen, lengths.size());
    EXPECT_EQ(datagram.Sender, 0x0A000000 + seen);
    EXPECT_EQ(datagram.Truncated, seen % 2 == 1);
    ASSERT_EQ(datagram.Data.size(), lengths[seen]);
    for (size_t j = 0; j < datagram.Data.size(); ++j) ASSERT_EQ(datagram.Data[j], static_cast<uint8_t>(seen + j));
    ++seen;
  });
  EXPECT_EQ(seen, lengths.size());
  chunk.Clear();
  EXPECT_TRUE(chunk.Empty());
}

TEST(DatagramChunkTest, SaysWhenTheNextDatagramNoLongerFits) {
  DatagramChunk chunk;
  const std::vector<uint8_t> datagram(1500);
  size_t added = 0;
  while (chunk.Fits(datagram.size())) {
    chunk.Add(1, false, datagram);
    ++added;
  }
  // 16 bytes of header and 1504 of data each.
  EXPECT_EQ(added, DatagramChunk::kSize / 1520);
}

TEST(DatagramQueueTest, HandsChunksOverInOrderAndWaitsForAFreeOneAtTheLimit) {
  DatagramQueue queue;
  std::vector<std::unique_ptr<DatagramChunk>> out;
  for (size_t i = 0; i < DatagramQueue::kChunkLimit; ++i) out.push_back(queue.Empty());
  for (size_t i = 0; i < out.size(); ++i) {
    out[i]->Add(static_cast<uint32_t>(i), false, {});
    queue.Full(std::move(out[i]));
  }
  std::atomic<bool> got{false};
  std::thread receiver([&] {
    std::unique_ptr<DatagramChunk> chunk = queue.Empty();  // waits: every chunk is full
    got = chunk != nullptr;
  });
  const auto later = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::unique_ptr<DatagramChunk> first = queue.TakeFull(later);
  ASSERT_NE(first, nullptr);
  first->ForEach([](const QueuedDatagram& datagram) { EXPECT_EQ(datagram.Sender, 0u); });
  queue.Done(std::move(first));
  receiver.join();
  EXPECT_TRUE(got);
  std::unique_ptr<DatagramChunk> second = queue.TakeFull(later);
  ASSERT_NE(second, nullptr);
  second->ForEach([](const QueuedDatagram& datagram) { EXPECT_EQ(datagram.Sender, 1u); });
}

TEST(DatagramQueueTest, StopEndsEveryWait) {
  DatagramQueue queue;
  EXPECT_EQ(queue.TakeFull(std::chrono::steady_clock::now() + std::chrono::milliseconds(10)), nullptr);
  std::vector<std::unique_ptr<DatagramChunk>> out;
  for (size_t i = 0; i < DatagramQueue::kChunkLimit; ++i) out.push_back(queue.Empty());
  std::thread receiver([&] { EXPECT_EQ(queue.Empty(), nullptr); });
  const auto much_later = std::chrono::steady_clock::now() + std::chrono::hours(1);
  std::thread decoder([&] { EXPECT_EQ(queue.TakeFull(much_later), nullptr); });
  queue.Stop();
  receiver.join();
  decoder.join();
  EXPECT_TRUE(queue.Stopping());
}

}  // namespace
}  // namespace flowkeeper
