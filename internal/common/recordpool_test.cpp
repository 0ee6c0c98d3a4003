#include "internal/common/recordpool.h"

#include <gtest/gtest.h>

#include "internal/common/hugepages.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kestrix {
namespace {

struct Record {
  std::uint64_t id;
  char text[184];
};

// Enough records to fill several blocks: none overlaps another, each is
// aligned, and records freed on another thread leave the pool usable.
TEST(RecordPool, RecordsAreDistinctAlignedAndFreedAnywhere) {
  constexpr std::size_t kCount = 60000;
  std::vector<std::shared_ptr<Record>> made;
  made.reserve(kCount);
  for (std::size_t i = 0; i < kCount; ++i) {
    auto r = std::allocate_shared<Record>(PoolAllocator<Record>());
    r->id = i;
    std::memset(r->text, static_cast<int>('a' + i % 26), sizeof r->text);
    ASSERT_EQ(reinterpret_cast<std::uintptr_t>(r.get()) % alignof(Record), 0u);
    made.push_back(std::move(r));
  }
  for (std::size_t i = 0; i < kCount; ++i) {
    ASSERT_EQ(made[i]->id, i);
    ASSERT_EQ(made[i]->text[0], static_cast<char>('a' + i % 26));
    ASSERT_EQ(made[i]->text[sizeof made[i]->text - 1], static_cast<char>('a' + i % 26));
  }
  std::thread([&] { made.clear(); }).join();
  auto again = std::allocate_shared<Record>(PoolAllocator<Record>());
  again->id = 7;
  EXPECT_EQ(again->id, 7u);
}

// Records announced ahead come from blocks made ready on the helper thread;
// such a block lives as long as its last record, whatever the order of
// freeing.
TEST(RecordPool, AnnouncedRecordsComeFromReadyBlocks) {
  if (kPlainHeapOnly) GTEST_SKIP() << "records come from the heap in this build";
  constexpr std::size_t kBlock = std::size_t{4} << 20;
  recordpool::Expect(3 * kBlock);
  // Generous bounds: the helper thread can be slow to run on a loaded machine.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (std::chrono::steady_clock::now() < deadline && recordpool::BlocksReady() < 3) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_GE(recordpool::BlocksReady(), 3u);
  std::vector<std::shared_ptr<Record>> made;
  for (std::size_t i = 0; i < 4 * kBlock / sizeof(Record); ++i) {
    auto r = std::allocate_shared<Record>(PoolAllocator<Record>());
    r->id = i;
    std::memset(r->text, 'r', sizeof r->text);
    made.push_back(std::move(r));
  }
  EXPECT_EQ(recordpool::BlocksReady(), 0u);
  // All but a few in every block go, on another thread; those still read.
  std::vector<std::shared_ptr<Record>> kept;
  for (std::size_t i = 0; i < made.size(); i += 1000) kept.push_back(made[i]);
  std::thread([&] { made.clear(); }).join();
  for (std::size_t i = 0; i < kept.size(); ++i) {
    ASSERT_EQ(kept[i]->id, i * 1000);
    ASSERT_EQ(kept[i]->text[sizeof kept[i]->text - 1], 'r');
  }
}

// Blocks for records that never come (a file that failed after its read)
// go back to the system after a while.
TEST(RecordPool, ReadyBlocksNobodyTakesAreDropped) {
  if (kPlainHeapOnly) GTEST_SKIP() << "records come from the heap in this build";
  recordpool::Expect(std::size_t{8} << 20);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (std::chrono::steady_clock::now() < deadline && recordpool::BlocksReady() == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_GT(recordpool::BlocksReady(), 0u);
  deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (std::chrono::steady_clock::now() < deadline && recordpool::BlocksReady() > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(recordpool::BlocksReady(), 0u);
}

TEST(RecordPool, BigAndOverAlignedRoomComesFromTheHeap) {
  struct alignas(128) Wide {
    char c[256];
  };
  auto w = std::allocate_shared<Wide>(PoolAllocator<Wide>());
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(w.get()) % 128, 0u);
  std::vector<char, PoolAllocator<char>> big(1 << 20, 'x');
  EXPECT_EQ(big.back(), 'x');
}

// Threads that make records at once each cut from blocks of their own.
TEST(RecordPool, ThreadsMakeRecordsAtOnce) {
  std::vector<std::vector<std::shared_ptr<Record>>> per(4);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < per.size(); ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t i = 0; i < 20000; ++i) {
        auto r = std::allocate_shared<Record>(PoolAllocator<Record>());
        r->id = t * 100000 + i;
        per[t].push_back(std::move(r));
      }
    });
  }
  for (auto& th : threads) th.join();
  for (std::size_t t = 0; t < per.size(); ++t) {
    for (std::size_t i = 0; i < per[t].size(); ++i) ASSERT_EQ(per[t][i]->id, t * 100000 + i);
  }
}

}  // namespace
}  // namespace kestrix
