// A small program over the cloner's packet-driver binding, for the bench:
//
//   NETTEST S MIX|BURST     send a scripted series of frames (broadcast)
//   NETTEST R hold limit    receive: leave the ring alone for `hold` ticks,
//                           then take frames out until PKT_SHUTDOWN or until
//                           `limit` ticks have passed, and list what was kept
//
// Exit codes: 0 done, 1 usage, 2 no packet driver, 3 the driver could not be
// initialised.
#include <rt/bios.h>
#include <rt/cmdline.h>
#include <rt/cstring.h>
#include <rt/num.h>
#include <rt/print.h>

#include "cloner/logic/frame.h"
#include "cloner/net/netio_dos.h"
#include "cloner/net/pktdrv.h"

using namespace cloner;

namespace {

void WaitTicks(uint32_t n) {
  uint32_t t0 = GetSystemTime();
  while (ElapsedTicks(t0, GetSystemTime()) < n) asm volatile("sti\n\thlt");
}

uint32_t Number(const char* s) {
  uint32_t v = 0;
  rt::parse_uint(s, nullptr, v);
  return v;
}

uint8_t Pattern(uint32_t seq, uint16_t i) { return uint8_t(seq * 7 + i); }

// ---- sender ----

SendBuffer tx;
uint8_t raw[1200];

void SendKind(uint16_t kind, uint16_t index, uint32_t seq, uint16_t dlen) {
  PACKET_HEADER& h = tx.Header();
  tx.SetBroadcastAddress();
  h.wPacketType = kind;
  h.wPacketIndex = index;
  h.dwSequence = seq;
  h.wDataLength = dlen;
  for (uint16_t i = 0; i < dlen; i++) tx.Payload()[i] = Pattern(seq, i);
  DoSend(tx);
}

// A frame of `length` bytes built by hand: type bytes, and a header whose
// wDataLength and index may lie.
void SendRaw(uint16_t length, uint16_t ether, uint16_t kind, uint16_t index, uint16_t dlen) {
  memset(raw, 0, sizeof raw);
  memset(raw, 0xFF, 6);
  memcpy(raw + 6, PktDrv.own, 6);
  raw[12] = uint8_t(ether >> 8);
  raw[13] = uint8_t(ether);
  PACKET_HEADER h;
  memcpy(&h, raw, sizeof h);
  h.wDataLength = dlen;
  h.wPacketType = kind;
  h.wPacketIndex = index;
  h.dwSequence = 99;
  memcpy(raw, &h, sizeof h);
  SendPacket(raw, length);
}

void SendMix() {
  SendKind(PKT_DATA, 1, 1, PACKET_DATA_SIZE);               // kept, 1,065 bytes
  SendRaw(100, 0x0800, PKT_DATA, 1, 0);                     // another EtherType
  SendRaw(1200, PACKET_ETHER_TYPE, PKT_DATA, 2, 1024);      // longer than a slot
  SendKind(PKT_DATA, 0, 2, PACKET_DATA_SIZE);               // index 0
  SendKind(PKT_DATA, 64, 3, PACKET_DATA_SIZE);              // index 64
  SendKind(PKT_DATA, 63, 4, 0);                             // kept: an all-zero packet, padded to 60
  DelaySomeClocks(200);  // the pacing pause of the protocol loops
  SendRaw(500, PACKET_ETHER_TYPE, PKT_DATA, 3, 1024);       // shorter than header + wDataLength
  SendKind(PKT_AGREE, 0, 5, AGREE_DATA_LENGTH);             // kept, 234 bytes
  SendKind(PKT_RESEND, 5, 6, 0);                            // kept
  SendKind(PKT_POLL, 0, 7, 0);                              // kept
  SendRaw(1065, PACKET_ETHER_TYPE, PKT_DATA, 4, 1025);      // wDataLength beyond a packet
  SendRaw(1066, PACKET_ETHER_TYPE, PKT_DATA, 5, 1024);      // one byte too long
  DelaySomeClocks(200);  // the pacing pause of the protocol loops
  SendKind(PKT_SHUTDOWN, 0, 8, 0);                          // kept: the end
}

void SendBurst() {
  for (uint16_t i = 1; i <= ReceiveRing::kSlots + 4; i++) SendKind(PKT_DATA, uint16_t(1 + (i - 1) % 63), i, PACKET_DATA_SIZE);
  WaitTicks(12);
  SendKind(PKT_SHUTDOWN, 0, 21, 0);
}

// ---- receiver ----

struct Kept {
  uint16_t length, kind, index, dlen;
  uint32_t seq;
  bool payload_ok;
};
Kept kept[ReceiveRing::kSlots + 8];
uint8_t nkept;

void Receive(uint32_t hold, uint32_t limit) {
  uint32_t t0 = GetSystemTime();
  WaitTicks(hold);
  uint8_t most = 0;
  for (;;) {
    uint8_t q = ReceiveList.Count();
    if (q > most) most = q;
    uint16_t len = DoReceive();
    if (!len) {
      if (ElapsedTicks(t0, GetSystemTime()) >= limit) break;
      asm volatile("sti\n\thlt");
      continue;
    }
    const PACKET_HEADER& h = pRecvBuffer.h;
    bool ok = true;
    for (uint16_t i = 0; i < h.wDataLength; i++)
      if (h.wPacketType != PKT_AGREE && pRecvBuffer.payload[i] != Pattern(h.dwSequence, i)) ok = false;
    if (nkept < sizeof kept / sizeof kept[0]) kept[nkept++] = {len, h.wPacketType, h.wPacketIndex, h.wDataLength, h.dwSequence, ok};
    if (h.wPacketType == PKT_SHUTDOWN) break;
  }
  for (uint8_t i = 0; i < nkept; i++)
    rt::printf("F %u %u %u %u %lu %s\n", kept[i].length, kept[i].kind, kept[i].index, kept[i].dlen,
               (unsigned long)kept[i].seq, kept[i].payload_ok ? "ok" : "bad");
  const ReceiveRing::Drops& d = ReceiveList.drops();
  rt::printf("DROPS full %u long %u type %u bad %u most %u\n", d.full, d.too_long, d.type, d.bad, most);
}

}  // namespace

extern "C" int dos_main(char* tail) {
  char* argv[4];
  int argc = rt::split_args(tail, argv, 4);
  bool send = argc == 2 && (argv[0][0] == 'S' || argv[0][0] == 's');
  bool recv = argc == 3 && (argv[0][0] == 'R' || argv[0][0] == 'r');
  if (!send && !recv) {
    rt::printf("usage: NETTEST S MIX|BURST  or  NETTEST R hold limit\n");
    return 1;
  }
  if (!CheckPacketDriver()) {
    rt::printf("packet driver not installed\n");
    return 2;
  }
  if (!InitPacketDriver()) {
    rt::printf("packet driver initialisation failed (error %u)\n", PktDrv.error);
    return 3;
  }
  char mac[18];
  FormatNetAddress(PktDrv.own, mac);
  rt::printf("VEC %X MAC %s\n", PktDrv.vector, mac);
  if (send) {
    WaitTicks(3);  // the receivers bind meanwhile
    if (argv[1][0] == 'B' || argv[1][0] == 'b')
      SendBurst();
    else
      SendMix();
  } else {
    Receive(Number(argv[1]), Number(argv[2]));
  }
  ExitPacketDriver();
  return 0;
}
