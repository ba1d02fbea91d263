// Far addresses as they are stored, and the NDIS argument records against
// the calling convention: pushed in declared order (far pointers segment
// first), last argument next to the far return address.
#include <common/ndis.h>
#include <common/protman.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace common;

namespace {

TEST(FarAddr, StoredOffsetFirst) {
  // Two little-endian words: 8A 0B is the offset 0x0B8A, and 34 12 the segment 0x1234.
  const uint8_t bytes[4] = {0x8A, 0x0B, 0x34, 0x12};
  FarAddr a;
  memcpy(&a, bytes, 4);
  EXPECT_EQ(a.seg, 0x1234);
  EXPECT_EQ(a.off, 0x0B8A);
  EXPECT_EQ(a, FarAddr::of(0x1234, 0x0B8A));
  EXPECT_EQ(a.to_u32(), 0x12340B8Au);
  EXPECT_EQ(FarAddr::from_u32(0x12340B8Au), a);
  // The segment counts units of 16 bytes: 0x12340 + 0x0B8A is 0x12ECA.
  EXPECT_EQ(a.linear(), 0x12340u + 0x0B8A);
  // 0xFFFF0 + 0xFFFF passes 1 MB, and the sum is kept whole instead of wrapping at 20 bits.
  EXPECT_EQ(FarAddr::of(0xFFFF, 0xFFFF).linear(), 0x10FFEFu);
  EXPECT_TRUE(FarAddr::of(0, 0).is_null());
  // A zero segment alone does not make a null pointer.
  EXPECT_FALSE(FarAddr::of(0, 1).is_null());
}

// A 16-bit stack: the caller pushes, then the far call pushes CS and IP.
class Stack {
 public:
  // Like the processor's PUSH, this lowers the pointer first and then stores the low byte at the
  // lower address. Returning the object lets a call be written as one chain in push order.
  Stack& Word(uint16_t v) {
    sp_ -= 2;
    mem_[sp_] = uint8_t(v);
    mem_[sp_ + 1] = uint8_t(v >> 8);
    return *this;
  }
  // With the segment pushed first, the offset ends up at the lower address, which is the order
  // FarAddr has in memory.
  Stack& Far(uint16_t seg, uint16_t off) { return Word(seg).Word(off); }
  // The callee's view after the far call: its arguments above CS:IP, and
  // how many bytes its RETF n must remove.
  template <typename Args>
  Args Callee(size_t* removed) {
    // Filler values that the argument checks do not expect, so a record read from the wrong place
    // stands out.
    Word(0xC5C5).Word(0x1111);  // return CS, IP
    Args a;
    // The four bytes skipped are the return address. The arguments are copied out, so the result
    // outlives the temporary stack it came from.
    memcpy(&a, &mem_[sp_ + 4], sizeof a);
    *removed = mem_.size() - (sp_ + 4);
    return a;
  }

 private:
  std::vector<uint8_t> mem_ = std::vector<uint8_t>(64);
  // Starts one past the last byte, because the stack grows downwards. Arguments and return address
  // together must fit in the 64 bytes.
  size_t sp_ = 64;
};

TEST(CallFrames, ArgumentRecordsMatchThePushOrder) {
  size_t n = 0;
  {
    // The word pushed last, the data segment, becomes the first member of the record. The total is
    // 4 + 4 + 2 + 2 + 2 = 14 bytes, and comparing it with the record size catches padding or a
    // missing member.
    auto a = Stack().Far(0x1000, 0x0010).Far(0x2000, 0x0020).Word(3).Word(SystemRequestOp::Bind).Word(0xDA7A)
                 .Callee<SystemRequestArgs>(&n);
    EXPECT_EQ(n, sizeof a);
    EXPECT_EQ(a.Param1, FarAddr::of(0x1000, 0x0010));
    EXPECT_EQ(a.Param2, FarAddr::of(0x2000, 0x0020));
    EXPECT_EQ(a.Param3, 3);
    EXPECT_EQ(a.Opcode, SystemRequestOp::Bind);
    EXPECT_EQ(a.MacDS, 0xDA7A);
  }
  {
    // Also 14 bytes, but with a single far pointer in the middle: from the bottom MacDS is at 0,
    // Opcode at 2, Param2 at 4 and Param1 at 8.
    auto a = Stack().Word(1).Word(2).Word(3).Far(0x4000, 0x0040).Word(GeneralRequestOp::SetPacketFilter).Word(0xDA7A)
                 .Callee<GeneralRequestsArgs>(&n);
    EXPECT_EQ(n, sizeof a);
    EXPECT_EQ(a.ProtID, 1);
    EXPECT_EQ(a.ReqHandle, 2);
    EXPECT_EQ(a.Param1, 3);
    EXPECT_EQ(a.Param2, FarAddr::of(0x4000, 0x0040));
    EXPECT_EQ(a.Opcode, GeneralRequestOp::SetPacketFilter);
    EXPECT_EQ(a.MacDS, 0xDA7A);
  }
  {
    auto a = Stack().Word(1).Word(2).Far(0x5000, 0x50).Word(0xDA7A).Callee<TransmitChainArgs>(&n);
    EXPECT_EQ(n, sizeof a);
    EXPECT_EQ(a.ProtID, 1);
    EXPECT_EQ(a.ReqHandle, 2);
    EXPECT_EQ(a.TxBufDescPtr, FarAddr::of(0x5000, 0x50));
  }
  {
    // A word between two far pointers puts BytesCopied at offset 8, a place where added alignment
    // would show.
    auto a = Stack().Far(0x6000, 0x60).Word(14).Far(0x7000, 0x70).Word(0xDA7A).Callee<TransferDataArgs>(&n);
    EXPECT_EQ(n, sizeof a);
    EXPECT_EQ(a.BytesCopied, FarAddr::of(0x6000, 0x60));
    EXPECT_EQ(a.FrameOffset, 14);
    EXPECT_EQ(a.TDBufDescPtr, FarAddr::of(0x7000, 0x70));
  }
  {
    auto a = Stack().Word(0x0B0B).Word(0xDA7A).Callee<ReceiveReleaseArgs>(&n);
    EXPECT_EQ(n, sizeof a);
    EXPECT_EQ(a.ReqHandle, 0x0B0B);
    // The smallest frame, just the data segment. The call overwrites n, so the size check of the
    // previous record has to come before it.
    EXPECT_EQ(Stack().Word(0xDA7A).Callee<IndicationOnOffArgs>(&n).MacDS, 0xDA7A);
    EXPECT_EQ(n, 2u);
  }
  // Upcalls into the protocol.
  {
    // In this direction the last word pushed is the protocol's data segment, not the MAC's.
    auto a = Stack().Word(1).Word(2).Word(3).Word(SUCCESS).Word(GeneralRequestOp::ClearStatistics).Word(0xD5D5)
                 .Callee<RequestConfirmArgs>(&n);
    EXPECT_EQ(n, sizeof a);
    EXPECT_EQ(a.ProtID, 1);
    EXPECT_EQ(a.MACID, 2);
    EXPECT_EQ(a.ReqHandle, 3);
    EXPECT_EQ(a.Status, SUCCESS);
    EXPECT_EQ(a.Request, GeneralRequestOp::ClearStatistics);
    EXPECT_EQ(a.ProtDS, 0xD5D5);
  }
  {
    auto a = Stack().Word(1).Word(2).Word(3).Word(TRANSMIT_ERROR).Word(0xD5D5).Callee<TransmitConfirmArgs>(&n);
    EXPECT_EQ(n, sizeof a);
    EXPECT_EQ(a.ProtID, 1);
    EXPECT_EQ(a.MACID, 2);
    EXPECT_EQ(a.ReqHandle, 3);
    EXPECT_EQ(a.Status, TRANSMIT_ERROR);
  }
  {
    // Two neighbouring far pointers could be swapped without changing the size of 16 bytes. Their
    // different values are what reveals it.
    auto a = Stack().Word(2).Word(60).Word(64).Far(0x8000, 0x80).Far(0x9000, 0x90).Word(0xD5D5)
                 .Callee<ReceiveLookaheadArgs>(&n);
    EXPECT_EQ(n, sizeof a);
    EXPECT_EQ(a.MACID, 2);
    EXPECT_EQ(a.FrameSize, 60);
    EXPECT_EQ(a.BytesAvail, 64);
    EXPECT_EQ(a.Buffer, FarAddr::of(0x8000, 0x80));
    EXPECT_EQ(a.Indicate, FarAddr::of(0x9000, 0x90));
    EXPECT_EQ(a.ProtDS, 0xD5D5);
  }
  {
    auto a = Stack().Word(2).Word(0xD5D5).Callee<IndicationCompleteArgs>(&n);
    EXPECT_EQ(n, sizeof a);
    EXPECT_EQ(a.MACID, 2);
  }
  {
    // Same shape and size as the lookahead frame, so only the member values tell whether the third
    // word and the first pointer are in the right place.
    auto a = Stack().Word(2).Word(1514).Word(0x0B0B).Far(0x8000, 0x80).Far(0x9000, 0x90).Word(0xD5D5)
                 .Callee<ReceiveChainArgs>(&n);
    EXPECT_EQ(n, sizeof a);
    EXPECT_EQ(a.MACID, 2);
    EXPECT_EQ(a.FrameSize, 1514);
    EXPECT_EQ(a.ReqHandle, 0x0B0B);
    EXPECT_EQ(a.RxBufDescPtr, FarAddr::of(0x8000, 0x80));
    EXPECT_EQ(a.Indicate, FarAddr::of(0x9000, 0x90));
  }
  {
    auto a = Stack().Word(2).Word(0x77).Far(0x9000, 0x90).Word(StatusIndicationOp::Interrupt).Word(0xD5D5)
                 .Callee<StatusIndicationArgs>(&n);
    EXPECT_EQ(n, sizeof a);
    EXPECT_EQ(a.MACID, 2);
    EXPECT_EQ(a.Param1, 0x77);
    EXPECT_EQ(a.Indicate, FarAddr::of(0x9000, 0x90));
    EXPECT_EQ(a.Opcode, StatusIndicationOp::Interrupt);
  }
  {
    auto a = Stack().Far(0x0ABC, 0x0123).Word(0x0DDD).Callee<ProtmanCallArgs>(&n);
    EXPECT_EQ(n, sizeof a);
    EXPECT_EQ(a.Request, FarAddr::of(0x0ABC, 0x0123));
    EXPECT_EQ(a.ProtmanDS, 0x0DDD);
  }
}

TEST(Tables, ServiceWordAndShortForms) {
  using namespace MscServiceBit;
  // The service word of the system's gigabit driver.
  EXPECT_EQ(Broadcast | Multicast | Promiscuous | SetStationAddress | StatisticsCurrent | Loopback | InterruptRequest |
                MultipleTransferData,
            0x000090BBu);
  EXPECT_EQ(MACSPECCHAR_SHORT_SIZE, 90);
  EXPECT_EQ(offsetof(MediaStat8023, Counter[M8023::CarrierLost]), 52u);
  // The short form stops right before the last counter, so its size equals that counter's offset.
  EXPECT_EQ(offsetof(MediaStat8023, Counter[M8023::Count - 1]), MEDIASTAT8023_SHORT_SIZE);
}

}  // namespace
