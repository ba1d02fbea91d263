// NDIS 2.0.1 records, codes and call frames shared by every network driver
// of the system and by the test protocol that binds to them.
//
// All records are interfaces with modules built by others: offsets, widths
// and byte order are exact, and far pointers are stored as offset then
// segment (FarAddr). The tables live as static data in each driver and are
// patched at INIT and at Bind.
//
// Calling convention of every entry and upcall: the caller pushes the
// arguments in their declared order (a far pointer segment first, then
// offset), the last one always the data segment of the module called, and
// makes a far call; the callee removes its arguments with RETF n and returns
// the status in AX. The *Args records below are those arguments as the
// callee finds them on its stack just above the far return address, lowest
// address first (so in the reverse of the push order); sizeof() of each is
// the n of its RETF.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <common/faraddr.h>

namespace common {

// ---------------------------------------------------------------------------
// Status codes (AX of every entry; the Status of confirmations)

constexpr uint16_t SUCCESS = 0x00;
constexpr uint16_t WAIT_FOR_RELEASE = 0x01;
constexpr uint16_t REQUEST_QUEUED = 0x02;
constexpr uint16_t FRAME_NOT_RECOGNIZED = 0x03;
constexpr uint16_t FRAME_REJECTED = 0x04;
constexpr uint16_t FORWARD_FRAME = 0x05;
constexpr uint16_t OUT_OF_RESOURCE = 0x06;
constexpr uint16_t INVALID_PARAMETER = 0x07;
constexpr uint16_t INVALID_FUNCTION = 0x08;
constexpr uint16_t NOT_SUPPORTED = 0x09;
constexpr uint16_t HARDWARE_ERROR = 0x0A;
constexpr uint16_t TRANSMIT_ERROR = 0x0B;
constexpr uint16_t NO_SUCH_DESTINATION = 0x0C;
constexpr uint16_t BUFFER_TOO_SMALL = 0x0D;
constexpr uint16_t ALREADY_STARTED = 0x20;
constexpr uint16_t INCOMPLETE_BINDING = 0x21;
constexpr uint16_t DRIVER_NOT_INITIALIZED = 0x22;
constexpr uint16_t HARDWARE_NOT_FOUND = 0x23;
constexpr uint16_t HARDWARE_FAILURE = 0x24;
constexpr uint16_t CONFIGURATION_FAILURE = 0x25;
constexpr uint16_t INTERRUPT_CONFLICT = 0x26;
constexpr uint16_t INCOMPATIBLE_MAC = 0x27;
constexpr uint16_t INITIALIZATION_FAILED = 0x28;
constexpr uint16_t NO_BINDING = 0x29;
constexpr uint16_t NETWORK_MAY_NOT_BE_CONNECTED = 0x2A;
constexpr uint16_t INCOMPATIBLE_OS_VERSION = 0x2B;
constexpr uint16_t ALREADY_REGISTERED = 0x2C;
constexpr uint16_t PATH_NOT_FOUND = 0x2D;
constexpr uint16_t INSUFFICIENT_MEMORY = 0x2E;
constexpr uint16_t INFO_NOT_FOUND = 0x2F;
constexpr uint16_t GENERAL_FAILURE = 0xFF;

// ---------------------------------------------------------------------------
// Opcodes

namespace SystemRequestOp {
constexpr uint16_t InitiateBind = 1;
constexpr uint16_t Bind = 2;
constexpr uint16_t InitiatePrebind = 3;
constexpr uint16_t InitiateUnbind = 4;
constexpr uint16_t Unbind = 5;
constexpr uint16_t Last = Unbind;
}  // namespace SystemRequestOp

// Param1 is a word, Param2 a far pointer: SetStationAddress and the two
// multicast requests pass the 6-byte address in Param2; SetPacketFilter the
// filter (MssFilter bits) in Param1; SetLookAhead the length in Param1;
// ReadErrorLog the buffer length in Param1 and the buffer in Param2.
namespace GeneralRequestOp {
constexpr uint16_t InitiateDiagnostics = 1;
constexpr uint16_t ReadErrorLog = 2;
constexpr uint16_t SetStationAddress = 3;
constexpr uint16_t OpenAdapter = 4;
constexpr uint16_t CloseAdapter = 5;
constexpr uint16_t ResetMAC = 6;
constexpr uint16_t SetPacketFilter = 7;
constexpr uint16_t AddMulticastAddress = 8;
constexpr uint16_t DeleteMulticastAddress = 9;
constexpr uint16_t UpdateStatistics = 10;
constexpr uint16_t ClearStatistics = 11;
constexpr uint16_t Interrupt = 12;
constexpr uint16_t SetFunctionalAddress = 13;
constexpr uint16_t SetLookAhead = 14;
}  // namespace GeneralRequestOp

namespace StatusIndicationOp {
constexpr uint16_t RingStatus = 1;  // Param1 = ring status word
constexpr uint16_t AdapterCheck = 2;
constexpr uint16_t StartReset = 3;
constexpr uint16_t Interrupt = 4;   // the answer to the Interrupt general request
constexpr uint16_t EndReset = 5;
}  // namespace StatusIndicationOp

// ---------------------------------------------------------------------------
// Common characteristics table

struct __attribute__((packed)) CommChar {
  uint16_t CcSize;     // 64
  uint16_t CcLvl;
  uint16_t CcSpLvl;
  uint8_t CcMjrVer;
  uint8_t CcMnrVer;
  uint32_t CcBindFnc;  // bit 0: can be bound to an upper module
  char CcName[16];     // module name, NUL-padded
  uint8_t CcUPLevel;   // 1 = MAC
  uint8_t CcUIType;    // 1 = MAC
  uint8_t CcLPLevel;   // 0 = physical
  uint8_t CcLIType;
  uint16_t CcModuleID; // written by the protocol manager at registration
  uint16_t CcDataSeg;
  FarAddr CcSysReq;    // SystemRequest entry
  FarAddr CcSCp;       // MACSpecChar
  FarAddr CcSSp;       // MACSpecStat
  FarAddr CcUDp;       // MACUprDisp
  FarAddr CcLDp;       // lower dispatch table (null in a MAC)
  uint32_t CcRsv1;
  uint32_t CcRsv2;
};
static_assert(sizeof(CommChar) == 64);
static_assert(offsetof(CommChar, CcLvl) == 2);
static_assert(offsetof(CommChar, CcSpLvl) == 4);
static_assert(offsetof(CommChar, CcMjrVer) == 6);
static_assert(offsetof(CommChar, CcMnrVer) == 7);
static_assert(offsetof(CommChar, CcBindFnc) == 8);
static_assert(offsetof(CommChar, CcName) == 12);
static_assert(offsetof(CommChar, CcUPLevel) == 28);
static_assert(offsetof(CommChar, CcUIType) == 29);
static_assert(offsetof(CommChar, CcLPLevel) == 30);
static_assert(offsetof(CommChar, CcLIType) == 31);
static_assert(offsetof(CommChar, CcModuleID) == 32);
static_assert(offsetof(CommChar, CcDataSeg) == 34);
static_assert(offsetof(CommChar, CcSysReq) == 36);
static_assert(offsetof(CommChar, CcSCp) == 40);
static_assert(offsetof(CommChar, CcSSp) == 44);
static_assert(offsetof(CommChar, CcUDp) == 48);
static_assert(offsetof(CommChar, CcLDp) == 52);
static_assert(offsetof(CommChar, CcRsv1) == 56);
static_assert(offsetof(CommChar, CcRsv2) == 60);

// ---------------------------------------------------------------------------
// MAC service-specific characteristics: 96 bytes in the NDIS 2.0.1 form. The
// short form ends after MscVenAdaptDesc (MscSize 90): read no further than
// MscSize says.

struct __attribute__((packed)) MACSpecChar {
  uint16_t MscSize;
  char MscType[16];           // MAC type name, NUL-terminated
  uint16_t MscStnAdrSz;       // 6
  uint8_t MscPermStnAdr[16];  // first MscStnAdrSz bytes used
  uint8_t MscCurrStnAdr[16];
  uint32_t MscCurrFncAdr;
  FarAddr MscMCp;             // MCastBuf
  uint32_t MscLinkSpd;        // bit/s
  uint32_t MscService;        // MscService bits below
  uint16_t MscMaxFrame;
  uint32_t MscTBufCap;
  uint16_t MscTBlkSz;
  uint32_t MscRBufCap;
  uint16_t MscRBlkSz;
  uint8_t MscVenCode[3];
  uint8_t MscVenAdapter;
  FarAddr MscVenAdaptDesc;    // adapter description text
  uint16_t MscInterrupt;
  uint16_t MscTxQDepth;
  uint16_t MscMaxNumDataBlks;
};
static_assert(sizeof(MACSpecChar) == 96);
static_assert(offsetof(MACSpecChar, MscType) == 2);
static_assert(offsetof(MACSpecChar, MscStnAdrSz) == 18);
static_assert(offsetof(MACSpecChar, MscPermStnAdr) == 20);
static_assert(offsetof(MACSpecChar, MscCurrStnAdr) == 36);
static_assert(offsetof(MACSpecChar, MscCurrFncAdr) == 52);
static_assert(offsetof(MACSpecChar, MscMCp) == 56);
static_assert(offsetof(MACSpecChar, MscLinkSpd) == 60);
static_assert(offsetof(MACSpecChar, MscService) == 64);
static_assert(offsetof(MACSpecChar, MscMaxFrame) == 68);
static_assert(offsetof(MACSpecChar, MscTBufCap) == 70);
static_assert(offsetof(MACSpecChar, MscTBlkSz) == 74);
static_assert(offsetof(MACSpecChar, MscRBufCap) == 76);
static_assert(offsetof(MACSpecChar, MscRBlkSz) == 80);
static_assert(offsetof(MACSpecChar, MscVenCode) == 82);
static_assert(offsetof(MACSpecChar, MscVenAdapter) == 85);
static_assert(offsetof(MACSpecChar, MscVenAdaptDesc) == 86);
static_assert(offsetof(MACSpecChar, MscInterrupt) == 90);
static_assert(offsetof(MACSpecChar, MscTxQDepth) == 92);
static_assert(offsetof(MACSpecChar, MscMaxNumDataBlks) == 94);
constexpr uint16_t MACSPECCHAR_SHORT_SIZE = offsetof(MACSpecChar, MscInterrupt);  // 90

namespace MscServiceBit {
constexpr uint32_t Broadcast = 1u << 0;
constexpr uint32_t Multicast = 1u << 1;
constexpr uint32_t FunctionalGroup = 1u << 2;
constexpr uint32_t Promiscuous = 1u << 3;
constexpr uint32_t SetStationAddress = 1u << 4;
constexpr uint32_t StatisticsCurrent = 1u << 5;
constexpr uint32_t InitiateDiagnostics = 1u << 6;
constexpr uint32_t Loopback = 1u << 7;
constexpr uint32_t ReceiveChainPrimary = 1u << 8;
constexpr uint32_t SourceRouting = 1u << 9;
constexpr uint32_t ResetMAC = 1u << 10;
constexpr uint32_t OpenCloseAdapter = 1u << 11;
constexpr uint32_t InterruptRequest = 1u << 12;
constexpr uint32_t SourceRoutingBridge = 1u << 13;
constexpr uint32_t GdtVirtualAddresses = 1u << 14;
constexpr uint32_t MultipleTransferData = 1u << 15;
constexpr uint32_t FrameSizeZeroInLookahead = 1u << 16;
}  // namespace MscServiceBit

// ---------------------------------------------------------------------------
// Multicast address buffer (MscMCp): McbMax entries of 16 bytes, of which
// the first 6 hold a group address; entries 0 .. McbCnt-1 are in use, packed
// without gaps.

struct __attribute__((packed)) MCastEntry {
  uint8_t Addr[16];
};
static_assert(sizeof(MCastEntry) == 16);

template <uint16_t N>
struct __attribute__((packed)) MCastBuf {
  uint16_t McbMax;  // N
  uint16_t McbCnt;
  MCastEntry McbAddrs[N];
};
static_assert(sizeof(MCastBuf<8>) == 4 + 8 * 16);
static_assert(offsetof(MCastBuf<8>, McbAddrs) == 4);

// ---------------------------------------------------------------------------
// MAC service-specific status, 100 bytes. A counter a driver does not keep
// holds FFFFFFFFh; counters are 32-bit and wrap.

struct __attribute__((packed)) MACSpecStat {
  uint16_t MssSize;      // 100
  uint32_t MssDiagDT;    // FFFFFFFFh = not kept
  uint32_t MssStatus;    // MssStatusBit
  uint16_t MssFilter;    // MssFilterBit
  FarAddr MssM8Sp;       // media-specific statistics (MediaStat8023) or null
  uint32_t MssClearDT;   // FFFFFFFFh = not kept
  uint32_t MssFR;        // frames received
  uint32_t MssRFCRC;     // CRC errors
  uint32_t MssFRByt;     // bytes received
  uint32_t MssRFLack;    // frames lost for lack of buffers
  uint32_t MssFRMC;      // multicast frames received
  uint32_t MssFRBC;      // broadcast frames received
  uint32_t MssRFErr;     // receive errors
  uint32_t MssRFMax;     // frames too long
  uint32_t MssRFMin;     // frames too short
  uint32_t MssFRMCByt;   // multicast bytes received
  uint32_t MssFRBCByt;   // broadcast bytes received
  uint32_t MssRFHW;      // receive hardware errors
  uint32_t MssFS;        // frames sent
  uint32_t MssFSByt;     // bytes sent
  uint32_t MssFSMC;      // multicast frames sent
  uint32_t MssFSBC;      // broadcast frames sent
  uint32_t MssFSBCByt;   // broadcast bytes sent
  uint32_t MssFSMCByt;   // multicast bytes sent
  uint32_t MssSFTime;    // send time-outs
  uint32_t MssSFHW;      // send hardware errors
};
static_assert(sizeof(MACSpecStat) == 100);
static_assert(offsetof(MACSpecStat, MssDiagDT) == 2);
static_assert(offsetof(MACSpecStat, MssStatus) == 6);
static_assert(offsetof(MACSpecStat, MssFilter) == 10);
static_assert(offsetof(MACSpecStat, MssM8Sp) == 12);
static_assert(offsetof(MACSpecStat, MssClearDT) == 16);
static_assert(offsetof(MACSpecStat, MssFR) == 20);
static_assert(offsetof(MACSpecStat, MssFS) == 20 + 12 * 4);
static_assert(offsetof(MACSpecStat, MssSFHW) == 96);

constexpr uint32_t NOT_KEPT = 0xFFFFFFFFu;

namespace MssStatusBit {
constexpr uint32_t HardwareMask = 7;          // bits 0-2: hardware state
constexpr uint32_t FullyOperational = 7;
constexpr uint32_t Bound = 1u << 3;
constexpr uint32_t Open = 1u << 4;
}  // namespace MssStatusBit

namespace MssFilterBit {
constexpr uint16_t DirectedMulticast = 1u << 0;
constexpr uint16_t Broadcast = 1u << 1;
constexpr uint16_t Promiscuous = 1u << 2;
constexpr uint16_t SourceRouting = 1u << 3;
}  // namespace MssFilterBit

// 802.3 media-specific statistics table (MssM8Sp): a size word, a version
// word (1) and 15 counters, 64 bytes; the short form (60 bytes) lacks the
// last counter. Counter positions by index (offset 4 + 4 x index); the
// others (1, 3, 6, 10, 11, 13, 14) keep the standard's meanings and are 0
// where a driver does not fill them.
struct __attribute__((packed)) MediaStat8023 {
  uint16_t Size;
  uint16_t Version;
  uint32_t Counter[15];
};
static_assert(sizeof(MediaStat8023) == 64);
static_assert(offsetof(MediaStat8023, Counter) == 4);
constexpr uint16_t MEDIASTAT8023_SHORT_SIZE = 60;

namespace M8023 {
constexpr unsigned AlignmentErrors = 0;      // offset 4
constexpr unsigned MacReceiveErrors = 2;     // offset 12
constexpr unsigned Deferred = 4;             // offset 20
constexpr unsigned ExcessiveCollisions = 5;  // offset 24
constexpr unsigned LateCollisions = 7;       // offset 32
constexpr unsigned OneCollision = 8;         // offset 36
constexpr unsigned MultipleCollisions = 9;   // offset 40
constexpr unsigned CarrierLost = 12;         // offset 52
constexpr unsigned Count = 15;
}  // namespace M8023

// ---------------------------------------------------------------------------
// Dispatch tables

struct __attribute__((packed)) MACUprDisp {
  FarAddr MudCCp;         // back to CommChar
  FarAddr MudGReq;        // GeneralRequests
  FarAddr MudXmitChain;   // TransmitChain
  FarAddr MudXferData;    // TransferData
  FarAddr MudRcvRelease;  // ReceiveRelease
  FarAddr MudIndOn;       // IndicationOn
  FarAddr MudIndOff;      // IndicationOff
};
static_assert(sizeof(MACUprDisp) == 28);
static_assert(offsetof(MACUprDisp, MudGReq) == 4);
static_assert(offsetof(MACUprDisp, MudXmitChain) == 8);
static_assert(offsetof(MACUprDisp, MudXferData) == 12);
static_assert(offsetof(MACUprDisp, MudRcvRelease) == 16);
static_assert(offsetof(MACUprDisp, MudIndOn) == 20);
static_assert(offsetof(MACUprDisp, MudIndOff) == 24);

// The protocol's lower dispatch table; a MAC copies these 32 bytes at Bind.
struct __attribute__((packed)) ProtLwrDisp {
  FarAddr PldCCp;
  uint32_t PldIFF;           // interface flags
  FarAddr PldReqConfirm;     // RequestConfirm
  FarAddr PldXmitConfirm;    // TransmitConfirm
  FarAddr PldRcvLkAhead;     // ReceiveLookahead
  FarAddr PldIndComplete;    // IndicationComplete
  FarAddr PldRcvChain;       // ReceiveChain
  FarAddr PldStatInd;        // StatusIndication
};
static_assert(sizeof(ProtLwrDisp) == 32);
static_assert(offsetof(ProtLwrDisp, PldIFF) == 4);
static_assert(offsetof(ProtLwrDisp, PldReqConfirm) == 8);
static_assert(offsetof(ProtLwrDisp, PldXmitConfirm) == 12);
static_assert(offsetof(ProtLwrDisp, PldRcvLkAhead) == 16);
static_assert(offsetof(ProtLwrDisp, PldIndComplete) == 20);
static_assert(offsetof(ProtLwrDisp, PldRcvChain) == 24);
static_assert(offsetof(ProtLwrDisp, PldStatInd) == 28);

// ---------------------------------------------------------------------------
// Buffer descriptors

constexpr uint16_t MAX_IMMED_LEN = 64;
constexpr uint16_t MAX_DATA_BLOCKS = 8;

constexpr uint8_t PTR_TYPE_PHYSICAL = 0;
constexpr uint8_t PTR_TYPE_VIRTUAL = 1;  // GDT / virtual

struct __attribute__((packed)) TxDataBlock {
  uint8_t TxPtrType;
  uint8_t TxRsvdByte;
  uint16_t TxDataLen;
  FarAddr TxDataPtr;
};
static_assert(sizeof(TxDataBlock) == 8);
static_assert(offsetof(TxDataBlock, TxDataLen) == 2);
static_assert(offsetof(TxDataBlock, TxDataPtr) == 4);

// Argument of TransmitChain: immediate data (0..64 bytes), then TxDataCount
// blocks (0..8); the frame is the immediate data followed by the blocks.
// A caller's descriptor ends after its TxDataCount blocks: read only those.
struct __attribute__((packed)) TxBufDesc {
  uint16_t TxImmedLen;
  FarAddr TxImmedPtr;
  uint16_t TxDataCount;
  TxDataBlock TxDataBlk[MAX_DATA_BLOCKS];
};
static_assert(sizeof(TxBufDesc) == 8 + 8 * 8);
static_assert(offsetof(TxBufDesc, TxImmedPtr) == 2);
static_assert(offsetof(TxBufDesc, TxDataCount) == 6);
static_assert(offsetof(TxBufDesc, TxDataBlk) == 8);

struct __attribute__((packed)) TDDataBlock {
  uint8_t TDPtrType;
  uint8_t TDRsvdByte;
  uint16_t TDDataLen;
  FarAddr TDDataPtr;
};
static_assert(sizeof(TDDataBlock) == 8);
static_assert(offsetof(TDDataBlock, TDDataLen) == 2);
static_assert(offsetof(TDDataBlock, TDDataPtr) == 4);

// Argument of TransferData: TDDataCount blocks (1..8).
struct __attribute__((packed)) TDBufDesc {
  uint16_t TDDataCount;
  TDDataBlock TDDataBlk[MAX_DATA_BLOCKS];
};
static_assert(sizeof(TDBufDesc) == 2 + 8 * 8);
static_assert(offsetof(TDBufDesc, TDDataBlk) == 2);

struct __attribute__((packed)) RxDataBlock {
  uint16_t RxDataLen;
  FarAddr RxDataPtr;
};
static_assert(sizeof(RxDataBlock) == 6);
static_assert(offsetof(RxDataBlock, RxDataPtr) == 2);

// Argument of ReceiveChain, in the one-block form the system builds (a
// frame lies whole in one buffer): RxDataCount 1, then one block. Kept
// inside a receive descriptor, so it is 8 bytes exactly.
struct __attribute__((packed)) RxBufDesc {
  uint16_t RxDataCount;
  RxDataBlock RxDataBlk[1];
};
static_assert(sizeof(RxBufDesc) == 8);
static_assert(offsetof(RxBufDesc, RxDataBlk) == 2);

// ---------------------------------------------------------------------------
// Entries of the MAC: their arguments on the callee's stack (see the top).

struct __attribute__((packed)) SystemRequestArgs {
  uint16_t MacDS;
  uint16_t Opcode;
  uint16_t Param3;
  FarAddr Param2;  // u32 or far
  FarAddr Param1;  // u32 or far; for Bind the protocol's CommChar
};
static_assert(sizeof(SystemRequestArgs) == 14);

struct __attribute__((packed)) GeneralRequestsArgs {
  uint16_t MacDS;
  uint16_t Opcode;
  FarAddr Param2;
  uint16_t Param1;
  uint16_t ReqHandle;
  uint16_t ProtID;
};
static_assert(sizeof(GeneralRequestsArgs) == 14);

struct __attribute__((packed)) TransmitChainArgs {
  uint16_t MacDS;
  FarAddr TxBufDescPtr;
  uint16_t ReqHandle;
  uint16_t ProtID;
};
static_assert(sizeof(TransmitChainArgs) == 10);

struct __attribute__((packed)) TransferDataArgs {
  uint16_t MacDS;
  FarAddr TDBufDescPtr;
  uint16_t FrameOffset;
  FarAddr BytesCopied;  // to a u16
};
static_assert(sizeof(TransferDataArgs) == 12);

struct __attribute__((packed)) ReceiveReleaseArgs {
  uint16_t MacDS;
  uint16_t ReqHandle;
};
static_assert(sizeof(ReceiveReleaseArgs) == 4);

struct __attribute__((packed)) IndicationOnOffArgs {
  uint16_t MacDS;
};
static_assert(sizeof(IndicationOnOffArgs) == 2);

// ---------------------------------------------------------------------------
// Upcalls into the protocol (through the MAC's copy of ProtLwrDisp), each
// ending with the protocol's DS and taking the MAC's CcModuleID as MACID.

struct __attribute__((packed)) RequestConfirmArgs {
  uint16_t ProtDS;
  uint16_t Request;  // the opcode
  uint16_t Status;
  uint16_t ReqHandle;
  uint16_t MACID;
  uint16_t ProtID;
};
static_assert(sizeof(RequestConfirmArgs) == 12);

struct __attribute__((packed)) TransmitConfirmArgs {
  uint16_t ProtDS;
  uint16_t Status;
  uint16_t ReqHandle;
  uint16_t MACID;
  uint16_t ProtID;
};
static_assert(sizeof(TransmitConfirmArgs) == 10);

struct __attribute__((packed)) ReceiveLookaheadArgs {
  uint16_t ProtDS;
  FarAddr Indicate;   // to a byte
  FarAddr Buffer;     // the lookahead data
  uint16_t BytesAvail;
  uint16_t FrameSize;
  uint16_t MACID;
};
static_assert(sizeof(ReceiveLookaheadArgs) == 16);

struct __attribute__((packed)) IndicationCompleteArgs {
  uint16_t ProtDS;
  uint16_t MACID;
};
static_assert(sizeof(IndicationCompleteArgs) == 4);

struct __attribute__((packed)) ReceiveChainArgs {
  uint16_t ProtDS;
  FarAddr Indicate;
  FarAddr RxBufDescPtr;
  uint16_t ReqHandle;
  uint16_t FrameSize;
  uint16_t MACID;
};
static_assert(sizeof(ReceiveChainArgs) == 16);

struct __attribute__((packed)) StatusIndicationArgs {
  uint16_t ProtDS;
  uint16_t Opcode;
  FarAddr Indicate;
  uint16_t Param1;
  uint16_t MACID;
};
static_assert(sizeof(StatusIndicationArgs) == 12);

// The Indicate byte is preset to this before an indication; a protocol that
// sets it to 0 keeps indications off until it calls IndicationOn.
constexpr uint8_t INDICATE_KEEP_ON = 0xFF;

}  // namespace common
