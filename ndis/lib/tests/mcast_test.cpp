// The multicast list helpers: the entries' layout after adds and deletes
// in both orders, and the answers of the requests in their order.
#include <gtest/gtest.h>
#include <ndis/mcast.h>

#include <vector>

namespace {

using common::MCastBuf;
namespace mc = ndis::mcast;

struct Addr {
  uint8_t b[6];
};
Addr group(uint8_t n) { return {{0x01, 0x00, 0x5E, 0x00, 0x00, n}}; }

template <uint16_t N>
std::vector<uint8_t> lasts(const MCastBuf<N>& b) {
  std::vector<uint8_t> v;
  for (uint16_t i = 0; i < b.McbCnt; ++i) v.push_back(b.McbAddrs[i].Addr[5]);
  return v;
}

// Every entry past McbCnt, and bytes 6-15 of every entry, are zeros.
template <uint16_t N>
void expect_clean(const MCastBuf<N>& b) {
  for (uint16_t i = 0; i < N; ++i)
    for (int k = i < b.McbCnt ? 6 : 0; k < 16; ++k) EXPECT_EQ(b.McbAddrs[i].Addr[k], 0) << i << ":" << k;
}

TEST(Mcast, FindAppendAndBothRemovalOrders) {
  MCastBuf<4> b{};
  b.McbMax = 4;
  b.McbAddrs[0].Addr[9] = 0xAA;  // stale bytes past the address are cleared
  for (uint8_t n = 1; n <= 4; ++n) mc::append(b, group(n).b);
  EXPECT_EQ(lasts(b), (std::vector<uint8_t>{1, 2, 3, 4}));
  expect_clean(b);
  EXPECT_EQ(mc::find(b, group(3).b), 2);
  Addr near = group(3);
  near.b[0] = 0x03;  // differs in the first byte only
  EXPECT_EQ(mc::find(b, near.b), -1);

  MCastBuf<4> kept = b, moved = b;
  mc::remove_at(kept, 1);
  EXPECT_EQ(lasts(kept), (std::vector<uint8_t>{1, 3, 4}));
  expect_clean(kept);
  mc::remove_at_moving_last(moved, 1);
  EXPECT_EQ(lasts(moved), (std::vector<uint8_t>{1, 4, 3}));
  expect_clean(moved);
  mc::remove_at_moving_last(moved, 2);  // the last itself
  EXPECT_EQ(lasts(moved), (std::vector<uint8_t>{1, 4}));
  expect_clean(moved);
}

TEST(Mcast, ChangeAnswersInOrderAndProgramsOnlyAfterAChange) {
  static int programmed;
  programmed = 0;
  auto program = [] { ++programmed; };
  constexpr uint16_t kAdd = common::GeneralRequestOp::AddMulticastAddress;
  constexpr uint16_t kDel = common::GeneralRequestOp::DeleteMulticastAddress;
  MCastBuf<2> b{};
  b.McbMax = 2;
  const Addr single = {{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}};
  EXPECT_EQ(mc::change(b, kAdd, single.b, mc::Order::Kept, program), common::INVALID_PARAMETER);
  EXPECT_EQ(mc::change(b, kAdd, group(1).b, mc::Order::Kept, program), common::SUCCESS);
  EXPECT_EQ(mc::change(b, kAdd, group(1).b, mc::Order::Kept, program), common::INVALID_PARAMETER);
  EXPECT_EQ(mc::change(b, kAdd, group(2).b, mc::Order::Kept, program), common::SUCCESS);
  // A full list answers so before the address is looked at.
  EXPECT_EQ(mc::change(b, kAdd, single.b, mc::Order::Kept, program), common::INVALID_FUNCTION);
  EXPECT_EQ(mc::change(b, kAdd, group(3).b, mc::Order::Kept, program), common::INVALID_FUNCTION);
  EXPECT_EQ(programmed, 2);
  EXPECT_EQ(mc::change(b, kDel, group(3).b, mc::Order::LastMoves, program), common::INVALID_PARAMETER);
  EXPECT_EQ(programmed, 2);
  EXPECT_EQ(mc::change(b, kDel, group(1).b, mc::Order::LastMoves, program), common::SUCCESS);
  EXPECT_EQ(lasts(b), (std::vector<uint8_t>{2}));
  EXPECT_EQ(mc::change(b, kDel, group(2).b, mc::Order::Kept, program), common::SUCCESS);
  EXPECT_EQ(b.McbCnt, 0);
  EXPECT_EQ(programmed, 4);
  expect_clean(b);
}

}  // namespace
