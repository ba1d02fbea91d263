// TRM881X chip layer: the device block and the functions that reach the
// controller through its configuration windows. One adapter per driver;
// every function runs with interrupts off (the bridges of the upper edge
// see to that). Portable code over rt/io.h and rt/far.h, so the host tests
// run it against a fake controller.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <rt/far.h>

#include "chip/regs.h"

// For the small helpers of the frame path, which the size-optimised build
// would otherwise call.
#define TRM_INLINE inline __attribute__((always_inline))

namespace trm {

// One buffer record (transmit records first, then receive).
struct Buffer {
  uint8_t* data;     // near address
  uint32_t phys;
  uint16_t size;
  uint16_t length;
  uint16_t status;
};

// A fixed-capacity ring of record pointers: one slot always stays empty.
struct Queue {
  Buffer* slot[2];
  uint8_t take, put;
  TRM_INLINE bool push(Buffer* b) {
    uint8_t next = put ^ 1;
    if (next == take) return false;
    slot[put] = b;
    put = next;
    return true;
  }
  TRM_INLINE Buffer* pop() {
    if (take == put) return nullptr;
    Buffer* b = slot[take];
    take ^= 1;
    return b;
  }
  Buffer* peek() const { return take == put ? nullptr : slot[take]; }
  void clear() { take = put = 0; }
};

// Where a far DMA area lies and its physical address.
struct Area {
  rt::FarPtr at;
  uint32_t phys;
};

// What the chip layer needs of the rest of the driver (the upper edge in
// the driver, the test in host tests).
struct Upcalls {
  uint16_t (*receive)(const uint8_t* frame, uint16_t len);  // the answer is not looked at
  void (*transmitDone)();
  // The upper edge's indication-off counter (receives wait while it is
  // not 0).
  const uint8_t* indicationsOff;
};

enum : uint16_t { STATE_RUNNING = 1, STATE_STOPPED = 2, STATE_CLOSED = 3, STATE_NOT_STARTED = 6 };
enum : uint16_t { LINK_UP = 4, LINK_DOWN = 5, LINK_PENDING = 0 };

struct Device {
  // ---- cleared after the probe ----
  uint32_t hostControl;
  uint8_t nicRings;          // 1: standard and send rings in NIC memory, firmware loaded
  uint16_t returnSize, stdSize, sendSize;
  uint16_t* statusBlock;     // near data
  uint32_t statusPhys;
  uint16_t vendor, device, subVendor, subDevice;
  uint16_t revision;         // upper half of configuration 68h
  uint8_t revByte;           // its high byte
  uint8_t gigabit, pcie, secondPort, fibre, phyType, ledMode, tagged, fullSize;
  uint32_t bootConfig;
  uint8_t station[6], permanent[6];
  uint32_t phyId;
  uint16_t linkRequest;
  uint16_t speed, duplex, linkState;
  uint16_t flowAdvertised, flowResolved;
  uint32_t rxModeReg;
  uint16_t rxMode;
  uint8_t started, interruptsOn, phyWasReset;
  uint32_t coalesce[9];
  uint16_t stdProducer, returnConsumer, sendProducer, sendConsumer, stdConsumer;
  uint16_t freeSendDescs;
  uint32_t lastTag;
  Queue freeRx, freeTx, waiting, posted;
  Buffer tx, rx;
  Area areaA, areaB;
  uint16_t mcCount;
  uint8_t mc[16][6];
  uint32_t rxFrames, rxBytes, sendDone, sendStalls;
  uint8_t deferredReceive;
  uint8_t mailboxesDue;      // the service pass's ring mailboxes still to write (MAILBOX_DUE_*)
  // ---- kept ----
  uint32_t cfgAddress;       // 80000000h | bus << 16 | device << 11 | function << 8
  uint32_t watchdog;
  uint16_t adapterState;
  uint8_t irq;
  uint16_t cfgWord;          // bus << 8 | device << 3 | function
  uint8_t notagStatus, fullSizeWanted;
  uint8_t overrideAddress;   // NODEADDRESS gave the station address
  uint16_t wantSpeed, wantDuplex;
  uint8_t dmaBase[0];        // (marks the end)
};
constexpr size_t kProbeCleared = offsetof(Device, cfgAddress);

// The DMA memory in the near data: status block, then the one receive and
// the one transmit buffer.
struct __attribute__((packed, aligned(64))) Dma {
  uint16_t status[kStatusBlockSize / 2];
  uint8_t rx[kBufferSize];
  uint8_t tx[kBufferSize];
};

extern Upcalls g_up;
extern uint32_t g_loopsPerUs;  // delay calibration, survives the probe's clearing

// ---- configuration access and windows ----
uint32_t ReadPciConfig(Device& d, uint8_t reg);
void WritePciConfig(Device& d, uint8_t reg, uint32_t v);
uint32_t ReadReg(Device& d, uint32_t off);
void WriteReg(Device& d, uint32_t off, uint32_t v);
uint32_t ReadNicMemory(Device& d, uint32_t addr);
void WriteNicMemory(Device& d, uint32_t addr, uint32_t v);
void SetRegBits(Device& d, uint32_t off, uint32_t bits);
void ClearRegBits(Device& d, uint32_t off, uint32_t bits);
void MemoryArbiterOn(Device& d);
void FirmwareCommand(Device& d, uint32_t command);

// ---- time ----
// Whether the processor has the time-stamp counter (CPUID leaf 1, EDX bit
// 4, after the ID flag shows that CPUID exists).
bool HasTsc();
uint32_t ReadTsc();
void CalibrateDelay(Device& d);
void Delay(uint32_t us);

// ---- identity and reset ----
bool NewerClass(const Device& d);
bool ClassB(const Device& d);
bool ClassC(const Device& d);
uint16_t InitAdapterChip(Device& d);  // 0 usable with link, 1 no link, 2 owned by another instance
// Answers false when the adapter cannot be used: its station address
// could not be read.
bool ReadAdapterInfo(Device& d, uint8_t probe);
void ResetChip(Device& d, uint32_t driverState);
void SetStationAddressRegs(Device& d, const uint8_t* a);
void ApplyLineSettings(Device& d, uint16_t speed, uint16_t duplex);

// ---- chip initialisation ----
uint16_t StartChipRings(Device& d);
uint16_t InitChip(Device& d);
void DisableChipInterrupts(Device& d);
void EnableChipInterrupts(Device& d);
uint16_t SetReceiveModeRegs(Device& d, uint32_t mode);
void ClearReceiveMode(Device& d);

// ---- interrupt service and rings ----
// 0 = ours (the line released and, with tagged status, the controller's
// interrupts held for the service pass that follows), 1 = not.
uint16_t InterruptPending(Device& d);
void ServiceInterrupts(Device& d);
void ForceInterrupt(Device& d);
void RearmAfterDeferral(Device& d);
uint8_t* PeekTransmitBuffer(Device& d);
void PostSend(Device& d, uint16_t length);
void PostReceiveBuffer(Device& d);
// Every send slot (and, with host rings, every standard ring slot) gets
// the descriptor of the one transmit (receive) buffer, so that a post
// writes only what changes: the send length, the producer.
void FillRingSlots(Device& d);
uint16_t AddMulticastToChip(Device& d, const uint8_t* a);

// ---- PHY, EEPROM, NVRAM ----
uint16_t MiiRead(Device& d, uint8_t reg);
void MiiWrite(Device& d, uint8_t reg, uint16_t v);
void SetupPhy(Device& d, uint8_t quick);
void ResetPhy(Device& d, uint8_t flag);
void FibreLinkCheck(Device& d);
uint32_t ReadEeprom(Device& d, uint32_t addr);
void EnableNvramAccess(Device& d);
// ReadNvram answers false (and leaves v alone) when the controller did not
// finish the read in time.
bool ReadNvram(Device& d, uint32_t addr, uint32_t& v);
uint32_t NvramPagedAddress(uint32_t addr);

// ---- firmware ----
struct FirmwareDescriptor {
  uint32_t start;
  uint32_t base[3];
  uint16_t length[3];
  uint32_t zeroBase[2];
  uint16_t zeroLength[2];
};
// The image for the receive processor: descriptor, then text, rodata and
// data, each dword-aligned. Null in a driver that carries none.
extern const uint8_t* const g_firmwareImage;
bool FirmwareAvailable();
uint16_t LoadFirmware(Device& d);
uint16_t LoadCpuImage(Device& d, const FirmwareDescriptor& fd, const uint8_t* sections, uint8_t start, uint8_t load);
uint16_t HaltCpu(Device& d, uint8_t cpu);  // cpu 1 receive, 2 transmit
void WriteRegBlock(Device& d, uint32_t off, const uint8_t* words, uint16_t bytes);

}  // namespace trm
