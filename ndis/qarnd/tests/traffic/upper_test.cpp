// The upper edge's logic against a fake DLI and a recording protocol.
#include <gtest/gtest.h>

#include <rt/io.h>

#include <cstring>

#include "fake_port.h"

namespace {

using namespace qarnd::upper;
using common::FarAddr;
namespace D = qarnd::upper::port::Dli;

// The address the fake adapter reports as its own: after a plain Bind both the permanent and the
// current station address equal it.
const uint8_t kOwn[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
// The low bit of the first byte is clear (0x02), so this is a valid station address but not a
// group address, and AddMulticastAddress must refuse it.
const uint8_t kOther[6] = {0x02, 0x99, 0x88, 0x77, 0x66, 0x55};
const uint8_t kBcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// Its first byte, 0xC0, has the low bit clear, so a test of the group bit alone would take it for
// a single station. The send and receive tables expect it to count as a broadcast.
const uint8_t kTrBcast[6] = {0xC0, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
const uint8_t kMc1[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01};
const uint8_t kMc2[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x02};
const uint8_t kMc3[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x03};

// Builds a zeroed argument block and calls general_requests directly, so the return value is the
// status the protocol would see.
uint16_t general(uint16_t opcode, uint16_t param1 = 0, FarAddr param2 = {}) {
  common::GeneralRequestsArgs a{};
  a.Opcode = opcode;
  a.Param1 = param1;
  a.Param2 = param2;
  a.ProtID = 0x42;
  return general_requests(a);
}

// A 6-byte address in the protocol's segment, as GeneralRequests' Param2.
FarAddr addr_arg(const uint8_t a[6]) {
  // The offset moves by 8 per call, so a 6-byte address stays intact while later calls write
  // theirs. The first call returns 0xF008; after 0xFF00 the next would be 0xFF08, which wraps to
  // 0xF000.
  static uint16_t next = 0xF000;
  next = uint16_t(next + 8);
  if (next > 0xFF00) next = 0xF000;
  // The segment is turned into a linear offset in host memory (segment * 16 + offset), which is
  // where the code under test will find the bytes behind the far pointer.
  std::memcpy(rt::host_memory() + fake::kProtSeg * 16 + next, a, 6);
  return FarAddr::of(fake::kProtSeg, next);
}

uint16_t add_mc(const uint8_t a[6]) { return general(common::GeneralRequestOp::AddMulticastAddress, 0, addr_arg(a)); }
uint16_t del_mc(const uint8_t a[6]) { return general(common::GeneralRequestOp::DeleteMulticastAddress, 0, addr_arg(a)); }
// As the tests show, bit 1 passes frames to our own address and multicast frames, bit 2
// broadcasts, and bit 4 is promiscuous mode. Bit 8 is refused.
uint16_t set_filter(uint16_t f) { return general(common::GeneralRequestOp::SetPacketFilter, f); }

// Sends through whichever entry the loaded settings select, so the same helper serves the waiting
// and the queueing tests. The handle matters for queued frames, where the confirmation carries it
// back.
uint16_t send(const std::vector<uint8_t>& immed, const std::vector<std::vector<uint8_t>>& blocks,
              uint16_t handle = 0) {
  // Consecutive calls use different offsets, 0x300 first and then 0x200, so a send made while
  // another is in progress does not reuse the latest descriptor. Up to eight frames can be queued
  // at a time, so offsets repeat while frames still wait.
  static uint16_t off = 0x200;
  off = uint16_t(off == 0x200 ? 0x300 : 0x200);
  const auto a = fake::tx_args(fake::tx_desc(off, immed, blocks), handle);
  return g.queueing ? queueing_transmit_chain(a) : transmit_chain(a);
}

// Common fixture: each test starts with a fresh fake and default settings, not yet bound. A test
// that needs other settings changes s and calls load() again, since s takes effect only at the
// reset.
class Upper : public ::testing::Test {
 protected:
  qarnd::Settings s;
  // The argument is the number of free transmit buffers the fake DLI starts with; 0 makes
  // transmits wait or queue. Fake behaviour such as refuseOpens or setStation must be set after
  // this call, because the reset restores the defaults.
  void load(int buffers = 4) { fake::reset(s, buffers); }
  void SetUp() override { load(); }
  // ASSERT_EQ returns from the enclosing function without a value, which is why this helper is
  // void.
  void bound() {
    ASSERT_EQ(fake::bind(), common::SUCCESS);
  }
  // Returns the frames of the recorded lookahead calls in the order they were made, counted since
  // the last load().
  std::vector<std::vector<uint8_t>> indicated() const {
    std::vector<std::vector<uint8_t>> r;
    for (const auto& c : fake::proto.of(fake::kLookahead)) r.push_back(c.frame);
    return r;
  }
};

// ---- Bind and Unbind ----

TEST_F(Upper, BindTakesTheAdapterInformationAndOpensClientOne) {
  // The expected status is the base value 7, which an unbound adapter also has, plus the two bits
  // Bind adds.
  bound();
  EXPECT_EQ(g_mss.MssStatus, 7u | common::MssStatusBit::Bound | common::MssStatusBit::Open);
  EXPECT_EQ(std::memcmp(g_msc.msc.MscPermStnAdr, kOwn, 6), 0);
  EXPECT_EQ(std::memcmp(g_msc.msc.MscCurrStnAdr, kOwn, 6), 0);
  EXPECT_EQ(g_msc.msc.MscMaxFrame, 1514);
  EXPECT_EQ(g_msc.msc.MscTBufCap, 1514u * 4);
  EXPECT_EQ(g_msc.msc.MscRBufCap, 1514u * 2);
  EXPECT_EQ(g_msc.msc.MscInterrupt, 11);
  EXPECT_EQ(g_msc.msc.MscLinkSpd, 1000000000u);
  EXPECT_STREQ(g_msc.msc.MscType, "DIX+802.3");
  ASSERT_EQ(fake::dli.opens.size(), 1u);
  // 0x0006 is the normal open. A promiscuous open uses 0x000B, and a shared retry adds 0x0080.
  EXPECT_EQ(fake::dli.opens[0].flags, 0x0006);
  EXPECT_EQ(fake::dli.opens[0].type, 0xFFFF);
  EXPECT_EQ(fake::dli.lock, 1);
  EXPECT_NE(g.handle, 0);
  // Our CommChar went into the protocol's slot.
  uint32_t slot;
  std::memcpy(&slot, rt::host_memory() + fake::kProtSeg * 16 + fake::kSlotOff, 4);
  EXPECT_EQ(slot, port::data_addr(&g_cc).to_u32());
  EXPECT_EQ(fake::bind(), common::GENERAL_FAILURE);  // bound already
}

// Runs Bind against DLIs that are too old, report another topology or refuse opens. The first
// three rows must fail before an open is tried, hence 0 opens.
TEST_F(Upper, BindRefusals) {
  struct Case {
    const char* what;
    uint16_t version;
    // Only topology 1 is accepted here; 0 and 2 both end in CONFIGURATION_FAILURE.
    uint8_t topology;
    // How many opens the fake refuses before it accepts one. With 1, the first open fails and the
    // shared retry succeeds; with 2 the retry fails too, and there is no third attempt.
    int refuseOpens;
    uint16_t status;
    int opens;
  } cases[] = {
      {"old DLI", 0x0207, 1, 0, common::CONFIGURATION_FAILURE, 0},
      {"other topology", 0x0301, 2, 0, common::CONFIGURATION_FAILURE, 0},
      {"no topology", 0x0301, 0, 0, common::CONFIGURATION_FAILURE, 0},
      {"open refused once, shared retry", 0x0301, 1, 1, common::SUCCESS, 2},
      {"open refused twice", 0x0301, 1, 2, common::CONFIGURATION_FAILURE, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh fake per row, because a successful Bind would make the next one fail as already
    // bound, and the open and lock counts would carry over.
    load();
    fake::dli.version = c.version;
    fake::dli.info.topology = c.topology;
    fake::dli.refuseOpens = c.refuseOpens;
    EXPECT_EQ(fake::bind(), c.status);
    // Refused attempts are recorded as well, so this counts tries and not clients that are open.
    EXPECT_EQ(int(fake::dli.opens.size()), c.opens);
    if (c.opens == 2) {
      EXPECT_EQ(fake::dli.opens[1].flags, 0x0086);  // the share bit on the retry
    }
    if (c.status == common::SUCCESS) {
      EXPECT_EQ(fake::dli.lock, 1);
    } else {
      // A refused Bind leaves the status and the DLI's lock as they were.
      EXPECT_EQ(g_mss.MssStatus, 7u);
      EXPECT_EQ(fake::dli.lock, 0);
    }
  }
}

TEST_F(Upper, UnbindClosesTheClientAndUnlocksAndBindWorksAgain) {
  common::SystemRequestArgs a{};
  a.Opcode = common::SystemRequestOp::Unbind;
  // Unbind without a Bind before it is an error and not a silent success.
  EXPECT_EQ(system_request(a), common::GENERAL_FAILURE);
  bound();
  EXPECT_EQ(system_request(a), common::SUCCESS);
  EXPECT_EQ(fake::dli.openClients, 0);
  EXPECT_EQ(fake::dli.lock, 0);
  // Unbind clears the Bound bit but leaves Open set, although the DLI client is closed. The status
  // therefore differs from the plain 7 before the first Bind.
  EXPECT_EQ(g_mss.MssStatus, 7u | common::MssStatusBit::Open);
  EXPECT_EQ(fake::bind(), common::SUCCESS);
  EXPECT_EQ(fake::dli.openClients, 1);
}

// Checks which opcodes are refused as unknown and which as known but unsupported, for both table
// lengths.
TEST_F(Upper, RequestTables) {
  bound();
  struct Case {
    uint8_t minor;
    // A zero sysOp means the row tests genOp, so the first row is general opcode 0, not system
    // opcode 0.
    uint16_t sysOp, genOp;
    uint16_t status;
  } cases[] = {
      {1, 0, 0, common::INVALID_FUNCTION},   {1, 6, 0, common::INVALID_FUNCTION},
      {1, 1, 0, common::NOT_SUPPORTED},      {1, 3, 0, common::NOT_SUPPORTED},
      {1, 4, 0, common::NOT_SUPPORTED},      {1, 0, 1, common::NOT_SUPPORTED},
      {1, 0, 2, common::NOT_SUPPORTED},      {1, 0, 4, common::NOT_SUPPORTED},
      {1, 0, 5, common::NOT_SUPPORTED},      {1, 0, 6, common::NOT_SUPPORTED},
      {1, 0, 10, common::SUCCESS},           {1, 0, 13, common::NOT_SUPPORTED},
      {1, 0, 14, common::SUCCESS},           {1, 0, 15, common::INVALID_FUNCTION},
      {2, 0, 15, common::NOT_SUPPORTED},     {2, 0, 16, common::NOT_SUPPORTED},
      {2, 0, 17, common::INVALID_FUNCTION},  {1, 0, 0xFFFF, common::INVALID_FUNCTION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "revision 2.0." << int(c.minor) << " sys " << c.sysOp << " gen " << c.genOp);
    // Sets the table limit directly instead of reloading. The limit itself is a valid opcode: with
    // 14, opcode 14 succeeds and 15 is INVALID_FUNCTION; with 16, opcodes 15 and 16 are known but
    // NOT_SUPPORTED and 17 is invalid.
    g.generalCount = c.minor == 2 ? 16 : 14;
    if (c.sysOp) {
      common::SystemRequestArgs a{};
      a.Opcode = c.sysOp;
      EXPECT_EQ(system_request(a), c.status);
    } else {
      EXPECT_EQ(general(c.genOp), c.status);
    }
  }
}

// Loads with minor revision 2 and fix 2, then with defaults, and compares the tables handed to the
// protocol. Nothing here needs a Bind, since load() already fills them.
TEST_F(Upper, RevisionTwoTablesAndQueueingEntry) {
  s.ndis_minor = 2;
  s.fix = 2;
  load();
  // The minor revision is in the high byte and the major in the low byte, so 2 and 2 give 0x0202.
  EXPECT_EQ(g_cc.CcLvl, 0x0202);
  EXPECT_EQ(g_msc.msc.MscSize, 100);
  // The advertised depth matches what the queue really takes: eight frames wait and a ninth is
  // refused.
  EXPECT_EQ(g_msc.msc.MscTxQDepth, 8);
  EXPECT_EQ(g_mud.MudXmitChain, port::code_addr(upper_qxmitchain));
  // The queueing entry never waits for a buffer, because it can queue the frame instead.
  EXPECT_EQ(g.txWaitTicks, 0);
  // s must be reset as well as reloaded, or the second half would still run with the revision 2
  // settings.
  s = qarnd::Settings{};
  load();
  EXPECT_EQ(g_cc.CcLvl, 0x0002);
  EXPECT_EQ(g_msc.msc.MscSize, 96);
  EXPECT_EQ(g_msc.msc.MscTxQDepth, 1);
  EXPECT_EQ(g_msc.msc.MscService, 0x000090BBu);
  EXPECT_EQ(g_mud.MudXmitChain, port::code_addr(upper_xmitchain));
  // A counter that is not maintained reports NOT_KEPT, while one that is maintained starts at 0.
  // The protocol can thus tell "no errors" from "not counted".
  EXPECT_EQ(g_mss.MssRFLack, common::NOT_KEPT);
  EXPECT_EQ(g_mss.MssFR, 0u);
}

// ---- filter, multicast, station address ----

TEST_F(Upper, PacketFilterReopensTheClientForPromiscuousModeAndKeepsTheMulticastList) {
  bound();
  ASSERT_EQ(add_mc(kMc1), common::SUCCESS);
  ASSERT_EQ(add_mc(kMc2), common::SUCCESS);
  // An unknown filter bit refuses the whole request, and the filter in force stays as it was.
  EXPECT_EQ(set_filter(0x0008), common::INVALID_PARAMETER);
  EXPECT_EQ(g_mss.MssFilter, 0);
  // 0x0007 includes bit 4, so the client has to be closed and opened again with the promiscuous
  // flags. A DLI client that closes loses its multicast addresses.
  EXPECT_EQ(set_filter(0x0007), common::SUCCESS);
  EXPECT_EQ(fake::dli.opens.back().flags, 0x000B);
  EXPECT_EQ(fake::dli.multicast.size(), 2u);  // handed to the DLI again after the reopen
  // Deleting while promiscuous works, and the DLI's list follows.
  EXPECT_EQ(del_mc(kMc1), common::SUCCESS);
  EXPECT_EQ(fake::dli.multicast.size(), 1u);
  // Added while promiscuous, so the later reopen must bring back kMc2 and kMc3 in list order and
  // without the deleted kMc1.
  EXPECT_EQ(add_mc(kMc3), common::SUCCESS);
  // Dropping bit 4 is the opposite change and needs a reopen too, back to the normal flags.
  EXPECT_EQ(set_filter(0x0003), common::SUCCESS);
  EXPECT_EQ(fake::dli.opens.back().flags, 0x0006);
  ASSERT_EQ(fake::dli.multicast.size(), 2u);
  EXPECT_EQ(std::memcmp(fake::dli.multicast[0].data(), kMc2, 6), 0);
  EXPECT_EQ(std::memcmp(fake::dli.multicast[1].data(), kMc3, 6), 0);
  const size_t opens = fake::dli.opens.size();
  EXPECT_EQ(set_filter(0x0001), common::SUCCESS);  // no promiscuous change: no reopen
  EXPECT_EQ(fake::dli.opens.size(), opens);
  EXPECT_EQ(g_mss.MssFilter, 1);
}

TEST_F(Upper, MulticastList) {
  bound();
  // The low bit of the first byte decides: 0x02 has it clear and is refused, while 0x01 in kMc1
  // has it set.
  EXPECT_EQ(add_mc(kOther), common::INVALID_PARAMETER);  // not a group address
  EXPECT_EQ(add_mc(kMc1), common::SUCCESS);
  EXPECT_EQ(add_mc(kMc1), common::INVALID_PARAMETER);  // twice
  EXPECT_EQ(add_mc(kMc2), common::SUCCESS);
  EXPECT_EQ(add_mc(kMc3), common::SUCCESS);
  // Deleting entry 1 of 3 moves entry 2 down.
  EXPECT_EQ(del_mc(kMc2), common::SUCCESS);
  ASSERT_EQ(g_mcb.McbCnt, 2);
  EXPECT_EQ(std::memcmp(g_mcb.McbAddrs[0].Addr, kMc1, 6), 0);
  EXPECT_EQ(std::memcmp(g_mcb.McbAddrs[1].Addr, kMc3, 6), 0);
  // Each list entry holds the address twice, at bytes 0 and 6. Both copies have to move when an
  // entry is deleted, or the two would disagree.
  EXPECT_EQ(std::memcmp(g_mcb.McbAddrs[1].Addr + 6, kMc3, 6), 0);  // the working copy
  EXPECT_EQ(del_mc(kMc2), common::INVALID_PARAMETER);  // gone
  // Two addresses remain after the deletion, so six more fill the list to its limit of eight.
  for (uint8_t i = 0; i < 6; ++i) {
    uint8_t a[6] = {0x01, 0x80, 0xC2, 0, 0, uint8_t(0x10 + i)};
    EXPECT_EQ(add_mc(a), common::SUCCESS);
  }
  EXPECT_EQ(g_mcb.McbCnt, 8);
  uint8_t ninth[6] = {0x01, 0x80, 0xC2, 0, 0, 0x20};
  // A valid address that is not listed yet, so only the full list can refuse it. That case has its
  // own status, INVALID_FUNCTION, where bad or duplicate addresses give INVALID_PARAMETER.
  EXPECT_EQ(add_mc(ninth), common::INVALID_FUNCTION);
  EXPECT_EQ(g_mcb.McbCnt, 8);
}

TEST_F(Upper, StationAddress) {
  bound();
  // Gives the client something to lose, so that the checks below can tell whether the list
  // survived the close and reopen.
  ASSERT_EQ(add_mc(kMc1), common::SUCCESS);
  const size_t opens = fake::dli.opens.size();
  EXPECT_EQ(general(common::GeneralRequestOp::SetStationAddress, 0, addr_arg(kOwn)), common::SUCCESS);
  EXPECT_EQ(fake::dli.opens.size(), opens);  // the current address: nothing closed
  // A group address cannot be a station address, so it is refused as a bad parameter.
  EXPECT_EQ(general(common::GeneralRequestOp::SetStationAddress, 0, addr_arg(kMc2)), common::INVALID_PARAMETER);
  // The DLI refuses every change: the client is open again and still has
  // its multicast address.
  EXPECT_EQ(general(common::GeneralRequestOp::SetStationAddress, 0, addr_arg(kOther)), common::INVALID_FUNCTION);
  EXPECT_EQ(fake::dli.openClients, 1);
  EXPECT_EQ(fake::dli.multicast.size(), 1u);
  // A refused change must not alter the reported current address.
  EXPECT_EQ(std::memcmp(g_msc.msc.MscCurrStnAdr, kOwn, 6), 0);
  // A DLI that accepts it.
  fake::dli.setStation = 0;
  EXPECT_EQ(general(common::GeneralRequestOp::SetStationAddress, 0, addr_arg(kOther)), common::SUCCESS);
  EXPECT_EQ(std::memcmp(g_msc.msc.MscCurrStnAdr, kOther, 6), 0);
  EXPECT_EQ(fake::dli.multicast.size(), 1u);
}

// The configured address is tried during Bind. If the DLI refuses it, Bind still succeeds with the
// adapter's own address.
TEST_F(Upper, NetaddressIsUsedWhenTheDliTakesIt) {
  s.have_netaddr = true;
  std::memcpy(s.netaddr, kOther, 6);
  load();
  bound();
  EXPECT_EQ(std::memcmp(g_msc.msc.MscCurrStnAdr, kOwn, 6), 0);  // refused: the adapter's own
  load();
  // Set between load() and bound(): the reset would undo it, and after the Bind it would be too
  // late.
  fake::dli.setStation = 0;
  bound();
  EXPECT_EQ(std::memcmp(g_msc.msc.MscCurrStnAdr, kOther, 6), 0);
}

TEST_F(Upper, ClearStatisticsZeroesTheKeptCounters) {
  bound();
  g_mss.MssFR = g_mss.MssFS = g_mss.MssFRBC = g_mss.MssFSMC = 5;
  g_mss.MssClearDT = 9;
  EXPECT_EQ(general(common::GeneralRequestOp::ClearStatistics), common::SUCCESS);
  EXPECT_EQ(g_mss.MssFR + g_mss.MssFS + g_mss.MssFRBC + g_mss.MssFSMC + g_mss.MssClearDT, 0u);
  // Clearing must not turn an unmaintained counter into 0, which the protocol would read as a real
  // count.
  EXPECT_EQ(g_mss.MssFRByt, common::NOT_KEPT);
  EXPECT_EQ(g_mss.MssFSByt, common::NOT_KEPT);
}

// ---- transmit ----

TEST_F(Upper, TransmitChainGathersImmediateDataAndBlocks) {
  // Without a Bind there is no open client, and the transmit entry refuses the request before
  // looking for a buffer.
  EXPECT_EQ(send({}, {{1, 2, 3}}), common::INVALID_FUNCTION);  // not open yet
  bound();
  std::vector<uint8_t> immed = {0x02, 0x99, 0x88, 0x77, 0x66, 0x55, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x08, 0x00};
  std::vector<std::vector<uint8_t>> blocks;
  std::vector<uint8_t> whole = immed;
  // Eight blocks is the largest number accepted. Their lengths are 1, 38, 75 and so on up to 260
  // bytes, 1044 in all, so with the 14 immediate bytes the frame has 1058. Odd and even lengths at
  // shifting offsets exercise the gathering copy.
  for (int b = 0; b < 8; ++b) {
    std::vector<uint8_t> blk(size_t(b * 37 + 1));
    for (size_t i = 0; i < blk.size(); ++i) blk[i] = uint8_t(b * 16 + i);
    whole.insert(whole.end(), blk.begin(), blk.end());
    blocks.push_back(blk);
  }
  EXPECT_EQ(send(immed, blocks), common::SUCCESS);
  ASSERT_EQ(fake::dli.sent.size(), 1u);
  EXPECT_EQ(fake::dli.sent[0].fn, D::Send);
  EXPECT_EQ(fake::dli.sent[0].bytes, whole);
  EXPECT_EQ(g_mss.MssFS, 1u);
  EXPECT_TRUE(fake::proto.calls.empty());  // copied at once: no TransmitConfirm
}

// Each limit is tested on its failing side: 64 immediate bytes, 8 blocks, 14 bytes for the header
// and 1514 bytes in total. A refused request must leave the DLI untouched, so no buffer needs to
// be given back.
TEST_F(Upper, TransmitDescriptorsAreCheckedBeforeAnyBufferIsTaken) {
  bound();
  std::vector<uint8_t> big(1400, 0x11);
  struct Case {
    const char* what;
    std::vector<uint8_t> immed;
    std::vector<std::vector<uint8_t>> blocks;
    uint16_t status;
  } cases[] = {
      {"immediate 65", std::vector<uint8_t>(65, 1), {}, common::INVALID_PARAMETER},
      {"nine blocks", {}, std::vector<std::vector<uint8_t>>(9, std::vector<uint8_t>(10, 1)), common::INVALID_PARAMETER},
      {"empty", {}, {}, common::INVALID_PARAMETER},
      {"empty blocks", {}, {{}, {}}, common::INVALID_PARAMETER},
      {"13 bytes: shorter than a header", std::vector<uint8_t>(6, 1), {std::vector<uint8_t>(7, 1)}, common::INVALID_PARAMETER},
      {"1515 bytes", std::vector<uint8_t>(15, 2), {big, std::vector<uint8_t>(100, 3)}, common::INVALID_PARAMETER},
      {"1514 bytes", std::vector<uint8_t>(14, 2), {big, std::vector<uint8_t>(100, 3)}, common::SUCCESS},
      {"immediate 64 only", std::vector<uint8_t>(64, 4), {}, common::SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The rows share one loaded fixture, so the checks compare against values taken just before
    // the send.
    const size_t freeBefore = fake::dli.freeBufs.size(), sentBefore = fake::dli.sent.size();
    const int asked = fake::dli.count(D::GetTxBuffer);
    EXPECT_EQ(send(c.immed, c.blocks), c.status);
    if (c.status != common::SUCCESS) {
      EXPECT_EQ(fake::dli.count(D::GetTxBuffer), asked);
      EXPECT_EQ(fake::dli.freeBufs.size(), freeBefore);
      EXPECT_EQ(fake::dli.sent.size(), sentBefore);
    } else {
      // The rows that succeed have either no blocks or blocks of 1400 and 100 bytes, which is
      // where 1500 comes from. With 14 immediate bytes that makes 1514.
      EXPECT_EQ(fake::dli.sent.back().bytes.size(), c.immed.size() + (c.blocks.empty() ? 0 : 1500u));
    }
  }
}

// A frame that our own filter would accept is sent with SendGiveBack so that it comes back to the
// protocol; others use plain Send. For example, a broadcast needs filter bit 2 or 4, and with bit
// 1 alone it is not looped back.
TEST_F(Upper, SendFunctionByDestinationAndFilter) {
  struct Case {
    const uint8_t* dst;
    uint16_t filter;
    // Whether the destination is in the multicast list. With filter bit 1 a multicast frame loops
    // back only if it is listed.
    bool listed;
    uint16_t fn;
    // The broadcast and multicast counters follow the destination alone: neither the filter nor
    // the list changes them.
    uint32_t bc, mc;
  } cases[] = {
      {kBcast, 0, false, D::Send, 1, 0},        {kBcast, 1, false, D::Send, 1, 0},
      {kBcast, 2, false, D::SendGiveBack, 1, 0}, {kTrBcast, 4, false, D::SendGiveBack, 1, 0},
      {kMc1, 1, true, D::SendGiveBack, 0, 1},   {kMc1, 1, false, D::Send, 0, 1},
      {kMc1, 2, true, D::Send, 0, 1},           {kMc1, 4, true, D::SendGiveBack, 0, 1},
      {kOwn, 1, false, D::SendGiveBack, 0, 0},  {kOwn, 0, false, D::Send, 0, 0},
      {kOwn, 4, false, D::SendGiveBack, 0, 0},  {kOther, 7, false, D::Send, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "dst " << int(c.dst[0]) << " filter " << c.filter << " listed " << c.listed);
    // Each row starts with cleared counters and an empty multicast list, so the counts below are
    // absolute.
    load();
    bound();
    if (c.listed) {
      ASSERT_EQ(add_mc(c.dst), common::SUCCESS);
    }
    ASSERT_EQ(set_filter(c.filter), common::SUCCESS);
    ASSERT_EQ(send({}, {fake::frame(c.dst, 60, 0)}), common::SUCCESS);
    ASSERT_EQ(fake::dli.sent.size(), 1u);
    EXPECT_EQ(fake::dli.sent[0].fn, c.fn);
    EXPECT_EQ(g_mss.MssFSBC, c.bc);
    EXPECT_EQ(g_mss.MssFSMC, c.mc);
    EXPECT_EQ(g_mss.MssFS, 1u);
  }
}

TEST_F(Upper, NoTransmitBufferWithinTheWaitIsOutOfResource) {
  // No transmit buffers at all, so the wait has to end by one of its own limits.
  load(0);
  bound();
  fake::tickStep = 1;  // the tick count moves while the loop waits
  EXPECT_EQ(send({}, {fake::frame(kOther, 60, 0)}), common::OUT_OF_RESOURCE);
  fake::tickStep = 0;
  // With the tick standing still, a wait limited only by ticks would never end. The round count is
  // the second limit, kept at 50 so the test is quick.
  g.txWaitRounds = 50;  // interrupts off: the rounds end the wait
  EXPECT_EQ(send({}, {fake::frame(kOther, 60, 0)}), common::OUT_OF_RESOURCE);
}

TEST_F(Upper, TransmitWaitEndsWhenABufferFrees) {
  load(0);
  bound();
  g.txWaitRounds = 1000000;  // interrupts off, tick standing: only event 0 can end the wait early
  // A buffer frees (event 0) inside the very call that refused one: the
  // wait must not miss it.
  qarnd::FrameDesc spare{};
  spare.data = FarAddr::of(0x6000, 0);
  int refusals = 0;
  // The callback runs inside the refusing GetTxBuffer call, before the waiting code sees the
  // refusal. An event flag cleared only after the refusal would lose this wakeup.
  fake::dli.onNoBuffer = [&] {
    if (++refusals == 1) {
      fake::dli.freeBufs.push_back(&spare);
      event_callback(0, 0);
    }
  };
  EXPECT_EQ(send({}, {fake::frame(kOther, 60, 7)}), common::SUCCESS);
  // One refusal shows that the retry after the event got the buffer at the first try.
  EXPECT_EQ(refusals, 1);
  ASSERT_EQ(fake::dli.sent.size(), 1u);
  EXPECT_EQ(fake::dli.sent[0].bytes, fake::frame(kOther, 60, 7));
}

// ---- the queueing entry ----

class Queueing : public Upper {
 protected:
  // Replaces the base SetUp instead of extending it: fix 2 selects the queueing entry, and no
  // buffers are free, so the first send has to queue.
  void SetUp() override {
    s.fix = 2;
    load(0);
    bound();
  }
  // Twelve is the most free_buffers may be asked for. The descriptors live in the fixture because
  // the DLI's free list keeps pointers to them.
  qarnd::FrameDesc spares[12]{};
  // Only fills the DLI's free list. The queue is not worked until the test reports event 0 or
  // makes another call that works it. Each call starts again at slot 0, so one call per test is
  // intended.
  void free_buffers(int n) {
    for (int i = 0; i < n; ++i) {
      spares[i] = qarnd::FrameDesc{};
      // Segments are 0x60 paragraphs apart, which is 1536 bytes, enough for a 1514-byte frame
      // without overlap.
      spares[i].data = FarAddr::of(uint16_t(0x6000 + i * 0x60), 0);
      fake::dli.freeBufs.push_back(&spares[i]);
    }
  }
  // Lists the handles in the order they were confirmed and also checks that each confirmation
  // reports success.
  std::vector<uint16_t> confirmed() const {
    std::vector<uint16_t> r;
    for (const auto& c : fake::proto.of(fake::kXmitConfirm)) {
      EXPECT_EQ(c.b, common::SUCCESS);
      r.push_back(c.a);
    }
    return r;
  }
};

TEST_F(Queueing, FramesWaitAndAreConfirmedInOrderWhenBuffersFree) {
  for (uint16_t h = 1; h <= 4; ++h) EXPECT_EQ(send({}, {fake::frame(kOther, 60, uint8_t(h))}, h), common::REQUEST_QUEUED);
  EXPECT_TRUE(fake::dli.sent.empty());
  free_buffers(4);
  event_callback(0, 0);
  ASSERT_EQ(fake::dli.sent.size(), 4u);
  // Handles and fill seeds both start at 1, so frame h is expected at index h - 1.
  for (uint8_t h = 1; h <= 4; ++h) EXPECT_EQ(fake::dli.sent[h - 1].bytes, fake::frame(kOther, 60, h));
  EXPECT_EQ(confirmed(), (std::vector<uint16_t>{1, 2, 3, 4}));
  // Sent at once: SUCCESS and no confirmation.
  EXPECT_EQ(send({}, {fake::frame(kOther, 60, 9)}, 9), common::SUCCESS);
  EXPECT_EQ(confirmed().size(), 4u);
}

TEST_F(Queueing, AFullQueueSendsNothingAndSaysSo) {
  for (uint16_t h = 1; h <= 8; ++h) EXPECT_EQ(send({}, {fake::frame(kOther, 60, uint8_t(h))}, h), common::REQUEST_QUEUED);
  // A refused frame is not kept, so it must never be sent or confirmed later.
  EXPECT_EQ(send({}, {fake::frame(kOther, 60, 9)}, 9), common::OUT_OF_RESOURCE);
  // More buffers than queued frames, so that a ninth frame wrongly kept would also go out and show
  // up in the counts.
  free_buffers(10);
  event_callback(0, 0);
  EXPECT_EQ(fake::dli.sent.size(), 8u);
  EXPECT_EQ(confirmed(), (std::vector<uint16_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  // A bad descriptor is still refused at once as a parameter error, not queued and reported later.
  EXPECT_EQ(send({}, std::vector<std::vector<uint8_t>>(9, std::vector<uint8_t>(4, 1)), 10), common::INVALID_PARAMETER);
}

TEST_F(Queueing, AFrameSentFromInsideATransmitConfirmIsQueuedAndConfirmedOnce) {
  for (uint16_t h = 1; h <= 2; ++h) send({}, {fake::frame(kOther, 60, uint8_t(h))}, h);
  // Limits the nested send to the first confirmation; otherwise the confirmation of frame 0x30
  // would send yet another one.
  bool sentInside = false;
  uint16_t insideStatus = 0;
  fake::proto.during = [&](fake::Upcall u) {
    if (u == fake::kXmitConfirm && !sentInside) {
      sentInside = true;
      insideStatus = send({}, {fake::frame(kOther, 60, 0x30)}, 0x30);
    }
  };
  free_buffers(4);
  event_callback(0, 0);
  // Buffers are free at this point, but the queue is already being worked further up the call
  // chain. The nested frame goes to the end of the queue, which keeps the order and avoids
  // recursion.
  EXPECT_EQ(insideStatus, common::REQUEST_QUEUED);
  ASSERT_EQ(fake::dli.sent.size(), 3u);
  EXPECT_EQ(fake::dli.sent[2].bytes, fake::frame(kOther, 60, 0x30));
  EXPECT_EQ(confirmed(), (std::vector<uint16_t>{1, 2, 0x30}));
}

TEST_F(Queueing, AResumeThatArrivesWhileTheQueueIsWorkedIsNotLost) {
  // Frame 1 is queued before the callback is set, so the refusal counted below comes from the
  // second send.
  send({}, {fake::frame(kOther, 60, 1)}, 1);
  // The next call finds no buffer, but a buffer frees (event 0) inside the
  // very DLI call that refused it.
  int refusals = 0;
  fake::dli.onNoBuffer = [&] {
    if (++refusals == 1) {
      free_buffers(2);
      event_callback(0, 0);
    }
  };
  // The second send must first let waiting frame 1 out and then send its own frame directly. Frame
  // 2 returns SUCCESS, so only handle 1 is confirmed.
  EXPECT_EQ(send({}, {fake::frame(kOther, 60, 2)}, 2), common::SUCCESS);
  ASSERT_EQ(fake::dli.sent.size(), 2u);
  EXPECT_EQ(confirmed(), (std::vector<uint16_t>{1}));
  // Every queue slot is free again, so neither path leaked one.
  EXPECT_EQ(g.qFree, kQueueSlots);
}

TEST_F(Queueing, QueuedFramesGoAfterTheClientIsReopened) {
  send({}, {fake::frame(kOther, 60, 1)}, 1);
  // The buffer is freed without event 0, so only the reopen can start the queue.
  free_buffers(1);
  // The filter change closes the client (the DLI forgets our wait) and
  // reopens it: the queue is tried again.
  EXPECT_EQ(set_filter(0x0004), common::SUCCESS);
  EXPECT_EQ(fake::dli.sent.size(), 1u);
  EXPECT_EQ(confirmed(), (std::vector<uint16_t>{1}));
}

// ---- receive ----

TEST_F(Upper, FramesAreIndicatedWholeAndReleased) {
  bound();
  set_filter(0x0003);
  auto bytes = fake::frame(kOwn, 1514, 3);
  qarnd::FrameDesc* d = fake::rx_frame(bytes);
  // True tells the DLI that the frame was taken. The upper edge then owns the descriptor and has
  // to release it itself.
  EXPECT_TRUE(receive_callback(d, 0));
  auto la = fake::proto.of(fake::kLookahead);
  ASSERT_EQ(la.size(), 1u);
  EXPECT_EQ(la[0].a, 1514);
  EXPECT_EQ(la[0].b, 1514);
  EXPECT_EQ(la[0].frame, bytes);
  ASSERT_EQ(fake::dli.released.size(), 1u);
  EXPECT_EQ(fake::dli.released[0], d);
  // Releasing to the DLI has to happen with interrupts disabled; the fake counts the releases that
  // break this.
  EXPECT_EQ(fake::dli.releasesWithInterruptsOn, 0);
  EXPECT_EQ(fake::stacksUsed.front(), port::RxStack);
  EXPECT_EQ(g.indOff, 0);
  // The burst ends with IndicationComplete at the end of the interrupt.
  EXPECT_TRUE(fake::proto.of(fake::kIndComplete).empty());
  // Event 2 marks the end of an interrupt. IndicationComplete is sent once per burst, so it waits
  // for this event instead of following each frame.
  event_callback(2, 0);
  EXPECT_EQ(fake::proto.of(fake::kIndComplete).size(), 1u);
  EXPECT_EQ(fake::stacksUsed.back(), port::NdisStack);
  event_callback(2, 0);
  EXPECT_EQ(fake::proto.of(fake::kIndComplete).size(), 1u);  // nothing new
  // Declined: not taken, so the DLI offers it on.
  fake::proto.verdict = common::FRAME_NOT_RECOGNIZED;
  EXPECT_FALSE(receive_callback(fake::rx_frame(bytes), 0));
  EXPECT_EQ(fake::dli.released.size(), 1u);
}

// The filter is applied before the protocol sees a frame, and frames it rejects are still counted.
// kMc1 is not in the multicast list here, yet filter 1 indicates it, so the receive side does not
// look at the list.
TEST_F(Upper, ReceiveFilterAndCounters) {
  struct Case {
    const uint8_t* dst;
    uint16_t filter;
    bool indicated;
    uint32_t bc, mc;
  } cases[] = {
      {kBcast, 1, false, 1, 0}, {kBcast, 2, true, 1, 0}, {kTrBcast, 4, true, 1, 0},
      {kMc1, 2, false, 0, 1},   {kMc1, 1, true, 0, 1},   {kMc1, 4, true, 0, 1},
      {kOwn, 2, false, 0, 0},   {kOwn, 1, true, 0, 0},   {kOther, 4, true, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "dst " << int(c.dst[0]) << " filter " << c.filter);
    load();
    bound();
    set_filter(c.filter);
    EXPECT_EQ(receive_callback(fake::rx_frame(fake::frame(c.dst, 60, 0)), 0), c.indicated);
    EXPECT_EQ(fake::proto.of(fake::kLookahead).size(), c.indicated ? 1u : 0u);
    // Counted even in the rows where the frame is not indicated.
    EXPECT_EQ(g_mss.MssFR, 1u);
    EXPECT_EQ(g_mss.MssFRBC, c.bc);
    EXPECT_EQ(g_mss.MssFRMC, c.mc);
  }
}

TEST_F(Upper, FramesWithErrorsAndFramesBeforeOpen) {
  // One descriptor serves the whole test, because a frame that is declined is never released.
  qarnd::FrameDesc* d = fake::rx_frame(fake::frame(kOwn, 60, 0));
  EXPECT_FALSE(receive_callback(d, 0));  // not bound yet
  bound();
  set_filter(1);
  EXPECT_FALSE(receive_callback(d, qarnd::RXF_CRC));
  // An overrun is dropped like a CRC error but does not raise the CRC counter, which stays at 1.
  EXPECT_FALSE(receive_callback(d, qarnd::RXF_OVERRUN));
  EXPECT_EQ(g_mss.MssRFCRC, 1u);
  EXPECT_EQ(g_mss.MssFR, 0u);
  EXPECT_TRUE(fake::proto.calls.empty());
  // This flag is not an error, so the frame is indicated and taken as usual.
  EXPECT_TRUE(receive_callback(d, qarnd::RXF_SPECIAL));
}

// With feedback set, the protocol still gets the frame, but the callback returns false and
// releases nothing, so the DLI stays its owner.
TEST_F(Upper, ForceFeedbackLeavesTakenFramesToTheDli) {
  s.feedback = true;
  load();
  bound();
  set_filter(1);
  EXPECT_FALSE(receive_callback(fake::rx_frame(fake::frame(kOwn, 60, 0)), 0));
  EXPECT_EQ(fake::proto.of(fake::kLookahead).size(), 1u);
  EXPECT_TRUE(fake::dli.released.empty());
}

TEST_F(Upper, IndicationOffKeepsFramesInOrderUntilIndicationOn) {
  bound();
  set_filter(1);
  indication_off();
  std::vector<std::vector<uint8_t>> frames;
  for (uint8_t i = 0; i < 3; ++i) {
    frames.push_back(fake::frame(kOwn, uint16_t(60 + i), uint8_t(i * 10)));
    // Each frame is taken and kept although it cannot be indicated yet. Lengths 60, 61 and 62 and
    // different seeds make a change of order visible.
    EXPECT_TRUE(receive_callback(fake::rx_frame(frames.back()), 0));
  }
  // Neither the end of an interrupt nor the timer tick may let the waiting frames through while
  // indications are off.
  event_callback(2, 0);
  tick_work();
  EXPECT_TRUE(fake::proto.calls.empty());
  indication_on();
  EXPECT_EQ(indicated(), frames);
  // The three frames form one burst, so they end with a single IndicationComplete.
  EXPECT_EQ(fake::proto.of(fake::kIndComplete).size(), 1u);
  EXPECT_EQ(fake::dli.released.size(), 3u);
  EXPECT_EQ(fake::dli.releasesWithInterruptsOn, 0);
  // IndicationOn without IndicationOff leaves the counter at 0.
  indication_on();
  EXPECT_EQ(g.indOff, 0);
}

// IndicationOn and IndicationOff leave interrupts disabled, however they
// were entered, also when IndicationOn runs the frames that waited (their
// indications enable interrupts meanwhile).
TEST_F(Upper, IndicationOnAndOffReturnWithInterruptsDisabled) {
  bound();
  set_filter(1);
  for (bool on : {false, true}) {
    SCOPED_TRACE(on);
    // Sets the interrupt flag before each of the two calls, because both calls leave it cleared
    // whatever it was on entry.
    on ? rt::sti() : rt::cli();
    indication_off();
    EXPECT_FALSE(rt::host_interrupt_flag());
    EXPECT_TRUE(receive_callback(fake::rx_frame(fake::frame(kOwn, 60, 0)), 0));
    on ? rt::sti() : rt::cli();
    indication_on();
    EXPECT_FALSE(rt::host_interrupt_flag());
    // There is no reload between the rounds, so the total is 1 after the first and 2 after the
    // second.
    EXPECT_EQ(indicated().size(), on ? 2u : 1u);
  }
  // The flag would otherwise stay disabled after the loop.
  rt::sti();
}

TEST_F(Upper, WithPollingIndicationOnAsksTheDliToPoll) {
  fake::reset(s);
  // Makes Poll succeed. It is set before the Bind, after which pollable is expected to be true.
  fake::dli.poll = 0;
  bound();
  EXPECT_TRUE(g.pollable);
  set_filter(1);
  indication_off();
  receive_callback(fake::rx_frame(fake::frame(kOwn, 60, 0)), 0);
  const int polls = fake::dli.count(D::Poll);
  tick_work();  // the tick leaves it to the poll
  EXPECT_TRUE(fake::proto.calls.empty());
  indication_on();
  // IndicationOn does not deliver the waiting frame itself: it asks for one poll, and the frame
  // follows with event 2 below.
  EXPECT_EQ(fake::dli.count(D::Poll), polls + 1);
  event_callback(2, 0);  // the end of the polled service
  EXPECT_EQ(indicated().size(), 1u);
}

TEST_F(Upper, AnIndicateByteOfZeroStopsIndicationsUntilIndicationOn) {
  bound();
  set_filter(1);
  // The protocol can clear the indicate byte during a lookahead, which acts like IndicationOff:
  // frame 1 is still delivered, and frame 2 has to wait.
  fake::proto.indicate = 0;
  EXPECT_TRUE(receive_callback(fake::rx_frame(fake::frame(kOwn, 60, 1)), 0));
  // Setting the byte back does not lift the stop by itself; that takes the IndicationOn below.
  fake::proto.indicate = 0xFF;
  EXPECT_TRUE(receive_callback(fake::rx_frame(fake::frame(kOwn, 60, 2)), 0));
  EXPECT_EQ(indicated().size(), 1u);
  indication_on();
  EXPECT_EQ(indicated().size(), 2u);
}

TEST_F(Upper, TransferData) {
  bound();
  set_filter(1);
  auto bytes = fake::frame(kOwn, 100, 5);
  // Three buffers in the protocol's segment: 10, 30 and 200 bytes.
  common::TDBufDesc td{};
  td.TDDataCount = 3;
  const uint16_t lens[3] = {10, 30, 200};
  // The buffers lie 0x400 apart and hold 240 bytes together, more than the 100-byte frame, so the
  // length of a copy is limited by the frame and not by the buffers.
  for (int i = 0; i < 3; ++i) td.TDDataBlk[i] = {1, 0, lens[i], FarAddr::of(fake::kProtSeg, uint16_t(0x4000 + i * 0x400))};
  std::memcpy(rt::host_memory() + fake::kProtSeg * 16 + 0x3000, &td, sizeof td);
  struct Case {
    uint16_t offset;
    uint16_t status, copied;
  } cases[] = {{0, common::SUCCESS, 100}, {14, common::SUCCESS, 86}, {100, common::SUCCESS, 0},
               {101, common::INVALID_PARAMETER, 0xFFFF}};
  std::vector<std::pair<uint16_t, uint16_t>> got;
  // The transfers run inside the lookahead call, the time when the frame being indicated is
  // available to transfer_data.
  fake::proto.during = [&](fake::Upcall u) {
    if (u != fake::kLookahead) return;
    for (const Case& c : cases) {
      uint8_t* copiedAt = rt::host_memory() + fake::kProtSeg * 16 + 0x3800;
      copiedAt[0] = copiedAt[1] = 0xFF;
      common::TransferDataArgs a{};
      a.BytesCopied = FarAddr::of(fake::kProtSeg, 0x3800);
      a.FrameOffset = c.offset;
      a.TDBufDescPtr = FarAddr::of(fake::kProtSeg, 0x3000);
      const uint16_t st = transfer_data(a);
      got.push_back({st, uint16_t(copiedAt[0] | copiedAt[1] << 8)});
      // The 86 bytes after the header fill 10 and 30 bytes and leave 46 for the last buffer, so
      // the pieces start at frame offsets 14, 24 and 54.
      if (c.offset == 14) {
        const uint8_t* b = rt::host_memory() + fake::kProtSeg * 16 + 0x4000;
        EXPECT_EQ(std::memcmp(b, bytes.data() + 14, 10), 0);
        EXPECT_EQ(std::memcmp(b + 0x400, bytes.data() + 24, 30), 0);
        EXPECT_EQ(std::memcmp(b + 0x800, bytes.data() + 54, 46), 0);
      }
    }
  };
  receive_callback(fake::rx_frame(bytes), 0);
  // Stops here if the lookahead never ran, since the loop below reads four results.
  ASSERT_EQ(got.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(got[i].first, cases[i].status) << i;
    EXPECT_EQ(got[i].second, cases[i].copied) << i;
  }
}

TEST_F(Upper, IndicationCompleteNestingLimit) {
  // With fix 0 the second IndicationComplete may run inside the first, giving depth 2. With fix 1
  // it is held until the first returns, so the depth stays 1 and none is lost.
  for (uint16_t fix : {0, 1}) {
    SCOPED_TRACE(fix);
    s.fix = fix;
    load();
    bound();
    set_filter(1);
    // Inside IndicationComplete the protocol takes another frame's worth of
    // indications and calls IndicationOn.
    int depth = 0, maxDepth = 0, completes = 0;
    fake::proto.during = [&](fake::Upcall u) {
      if (u != fake::kIndComplete) return;
      ++completes;
      ++depth;
      maxDepth = std::max(maxDepth, depth);
      // Only the first call creates more work, or the nesting would have no end.
      if (completes == 1) {
        indication_off();
        receive_callback(fake::rx_frame(fake::frame(kOwn, 60, 2)), 0);
        indication_on();
      }
      --depth;
    };
    receive_callback(fake::rx_frame(fake::frame(kOwn, 60, 1)), 0);
    event_callback(2, 0);
    EXPECT_EQ(indicated().size(), 2u);
    EXPECT_EQ(completes, 2);
    EXPECT_EQ(maxDepth, fix ? 1 : 2);
  }
}

TEST_F(Upper, LoopedBackFramesComeBackThroughTheFeedbackCallback) {
  bound();
  set_filter(1);
  // Shorter than 60 bytes on purpose: the looped-back frame must arrive with its own 42 bytes,
  // without padding.
  auto bytes = fake::frame(kOwn, 42, 0x40);
  ASSERT_EQ(send({}, {bytes}), common::SUCCESS);
  ASSERT_EQ(fake::dli.sent.size(), 1u);
  ASSERT_EQ(fake::dli.sent[0].fn, D::SendGiveBack);
  // The DLI hands back the very descriptor that was sent, and the frame then goes through the
  // normal indication path.
  EXPECT_TRUE(feedback_callback(fake::dli.sent[0].desc));
  EXPECT_EQ(indicated(), (std::vector<std::vector<uint8_t>>{bytes}));
}

TEST_F(Upper, InterruptRequest) {
  bound();
  // The request itself only notes that an interrupt is wanted. The status indication comes at the
  // end of the next one.
  EXPECT_EQ(general(common::GeneralRequestOp::Interrupt), common::SUCCESS);
  event_callback(2, 0);
  auto st = fake::proto.of(fake::kStatInd);
  ASSERT_EQ(st.size(), 1u);
  EXPECT_EQ(st[0].a, common::StatusIndicationOp::Interrupt);
  EXPECT_EQ(fake::proto.of(fake::kIndComplete).size(), 1u);  // the indication's burst ends too
  event_callback(2, 0);
  EXPECT_EQ(fake::proto.of(fake::kStatInd).size(), 1u);
  // From the 21st request on, an idle adapter is made to interrupt: no
  // poll here, so a 60-byte frame goes out and comes back unindicated.
  for (int i = 1; i < 20; ++i) general(common::GeneralRequestOp::Interrupt);
  event_callback(2, 0);
  EXPECT_TRUE(fake::dli.sent.empty());
  EXPECT_EQ(general(common::GeneralRequestOp::Interrupt), common::SUCCESS);
  ASSERT_EQ(fake::dli.sent.size(), 1u);
  EXPECT_EQ(fake::dli.sent[0].fn, D::SendGiveBack);
  EXPECT_EQ(fake::dli.sent[0].bytes.size(), 60u);
  EXPECT_EQ(fake::dli.sent[0].bytes[12], 0xC0);
  // The frame sent to force an interrupt is our own, so its return is consumed (true) without the
  // protocol seeing it.
  const size_t looks = fake::proto.of(fake::kLookahead).size();
  EXPECT_TRUE(feedback_callback(fake::dli.sent[0].desc));
  EXPECT_EQ(fake::proto.of(fake::kLookahead).size(), looks);
}

TEST_F(Upper, StatusEventOnlyWithNetStatusMask) {
  bound();
  event_callback(4, 0x0100);
  EXPECT_TRUE(fake::proto.calls.empty());
  // Settings take effect at the reset, so the adapter is loaded and bound again with the mask.
  s.ring_mask_given = true;
  s.ring_mask = 0x0F00;
  load();
  bound();
  event_callback(4, 0x1000);  // masked out
  EXPECT_TRUE(fake::proto.calls.empty());
  // Only the bits inside the mask are reported: 0x0120 & 0x0F00 gives 0x0100. The 0x1000 above has
  // no bit in the mask and gives no indication.
  event_callback(4, 0x0120);
  auto st = fake::proto.of(fake::kStatInd);
  ASSERT_EQ(st.size(), 1u);
  EXPECT_EQ(st[0].a, common::StatusIndicationOp::RingStatus);
  EXPECT_EQ(st[0].b, 0x0100);
  EXPECT_FALSE(is_open());  // bit 8 closes the adapter
}

TEST_F(Upper, UnbindHandsWaitingFramesBackToTheDli) {
  bound();
  set_filter(1);
  indication_off();
  qarnd::FrameDesc* d = fake::rx_frame(fake::frame(kOwn, 60, 0));
  // Indications are off, so the frame is taken and stays pending, and the upper edge still owns
  // the descriptor when Unbind arrives.
  receive_callback(d, 0);
  common::SystemRequestArgs a{};
  a.Opcode = common::SystemRequestOp::Unbind;
  EXPECT_EQ(system_request(a), common::SUCCESS);
  // The protocol never saw the frame, so it is passed on instead of released, and the pending list
  // must end up empty before the client closes for good.
  ASSERT_EQ(fake::dli.passedOn.size(), 1u);
  EXPECT_EQ(fake::dli.passedOn[0], d);
  EXPECT_EQ(g.pendCount, 0);
}

}  // namespace
