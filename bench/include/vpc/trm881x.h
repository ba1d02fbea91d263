// A register model of the gigabit controller family that the TRM881X driver
// drives: one PCI function, one station on a Wire. The chip is reached only
// through configuration space: its registers and its own memory (NIC memory)
// through two indirect windows there, and its status block, rings and frame
// buffers by bus-master DMA into guest memory.
//
// Chip class. The revision field (configuration 68h, upper half; its high
// byte is the revision byte) decides the class: a high nibble of 3, 4, 5, 6,
// 8 or 9 is the newer class (no transmit processor; the standard ring size
// comes from register 2458h), anything else the older class (standard ring
// of 512 entries in host memory, a transmit processor at 5400h). Revision
// bytes 10h-6Fh have the NVRAM interface at 7000h with software
// arbitration; the others reach the same storage through the serial EEPROM
// interface only. Options::older() and Options::newer() are one chip of each.
//
// PCI: vendor 14E4h, class 020000h, no BARs, INTA#. Configuration registers
// of the chip:
//   68h  miscellaneous host control: writing bit 0 set releases the
//        interrupt line (clears the chip's interrupt request); bit 1 masks
//        INTA#; bit 9 tagged status mode; bits 16-31 the revision (read only)
//   78h  register window base (a register offset, or 30000h-37FFFh for the
//        processors' scratch memories)   80h  register window data
//   7Ch  memory window base (a NIC memory address)   84h  memory window data
//   D0h  reads 10h on a PCI Express chip (Options::pcie); the rest of 40h-FFh
//        holds what was written
// NIC memory reads 0 and ignores writes while the memory arbiter (register
// 4000h bit 1) is off. A core reset turns the arbiter off; on revision 2002h
// the boot firmware also leaves it off each time it finishes.
//
// Core reset (6804h bit 0, self-clearing): every register, ring index,
// the interrupt request and a stall go back to reset; the command register
// (04h), configuration 0Ch and the low half of 68h read 0 until software
// restores them; NIC memory keeps its contents; the PHY is not touched. The
// boot firmware then runs for Options::boot_us and, on finishing: if NIC word
// 0B50h holds Options::boot_signature it writes its bitwise complement there
// (the reset handshake); it writes the signature to 0B54h, Options::
// boot_config to 0B58h and Options::boot_phy_config to 0D38h, and loads the
// station address from NVRAM (bytes 7Eh-83h, CEh-D3h on the second port)
// into 410h/414h unless Options::address_in_regs is false (then both read
// 0). At power-on the chip is as the boot firmware leaves it, without a
// handshake. While the receive processor runs the boot firmware (or the
// downloaded program, below) and the chip is not stalled, it serves firmware
// commands: 6810h bit 14 set is cleared within 5 us (the command word at NIC
// 0B78h is logged, firmware_commands()); a halted processor serves none.
//
// Registers (offsets in the register window; every register not listed
// holds what was written, zero after reset):
//   0400h MAC mode   0404h MAC status (bit 12 link state changed, bits 3,
//         4, 22, 23 other change bits: write 1 to clear)   040Ch LED control
//   0410h-042Ch four station address pairs (high: bytes 0-1 in bits 15-0,
//         byte 0 high; low: bytes 2-5, byte 2 in bits 31-24); a unicast
//         frame is taken when it matches any pair
//   044Ch MI communication: write data 0-15, register 16-20, PHY 21-25,
//         command 26-27 (1 write, 2 read), bit 29 busy (start). The
//         transaction takes 20 us; then bit 29 reads clear and a read's data
//         is in bits 0-15 (bit 28 set and data FFFFh when no PHY answers)
//   045Ch transmit mode (bit 1 enable)   0468h receive mode (bit 1 enable,
//         bit 8 promiscuous)   0470h-047Ch multicast hash: a group frame is
//         taken when bit (CRC-32 of the destination AND 7Fh) is set (bits
//         5-6 pick the register, 0-4 the bit); broadcast is always taken
//   2450h/2454h standard ring host address (high, low)   2458h ring length
//         and flags (newer class: bits 16-31 the number of entries)
//   3C00h host coalescing mode: bit 1 enable (the status block is written
//         only while set), bit 3 now (self-clearing: a status block update
//         and an interrupt at once)   3C38h/3C3Ch status block address
//         (high, low)   3C44h NIC address of the chip's copy of the status
//         block (older class)
//   4000h memory arbiter mode (bit 1 enable)
//   5000h, 5400h processor blocks (receive, transmit): +0 mode (bit 10
//         halt: reads back set once halted), +4 state (bit 10 halted; a
//         write of FFFFFFFFh clears the rest), +1Ch program counter (takes a
//         write only while halted). The newer class has no transmit
//         processor: its block reads 0. Options::rx_cpu_unhaltable: the
//         receive processor ignores the halt bit (it never reads back).
//   5804h interrupt mailbox: bit 0 set masks INTA#; in tagged mode a write
//         with bit 0 clear whose bits 24-31 differ from the low byte of the
//         present status tag makes the chip interrupt again
//   586Ch standard ring producer   5884h return ring consumer   5984h send
//         ring producer (host)   (5874h, 587Ch, 5904h held)
//   6804h miscellaneous configuration: bit 0 core reset, bits 1-7 the
//         timer prescaler   6808h local control: bit 2 interrupt now
//         (self-clearing); bit 10 reads Options::board_input while bit 13 is
//         clear   680Ch free-running timer: counts the 66 MHz core clock
//         divided by (prescaler + 1), so prescaler 41h counts microseconds
//         of virtual time; a write sets the count   6810h bit 14 firmware
//         command (above)
//   6838h EEPROM address: bits 0-15 the byte address (FFFCh), bit 25 start,
//         bit 31 read; bit 30 reads set 100 us after a start   683Ch EEPROM
//         data: the four bytes at the address, the first in bits 0-7
//   7000h NVRAM command: bit 4 go, bit 3 done (write 1 to clear; set 5 us
//         after a go while the driver's agent holds the grant)   700Ch NVRAM
//         address (bits 0-23; with paged flash, 7014h bits 0-1 both set, a
//         page number << 9 | the offset in a 264-byte page)   7010h NVRAM data:
//         the four bytes at the address, the first in bits 31-24
//         7014h NVRAM configuration   7020h software arbitration: bits 0-3
//         request for agent 0-3, bits 4-7 withdraw it; bits 8-11 read the
//         grant, bits 12-15 the requests   7024h NVRAM access
//   Register 00B8h bit 2 reads set on the second port of a two-port chip.
//   30000h-33FFFh, 34000h-37FFFh scratch memory of the receive and transmit
//         processors (16 KB each).
//
// Status block (80 bytes at the address in 3C38h/3C3Ch; the chip writes its
// first 20 after every event while coalescing is enabled): +0 u32 bit 0 updated, bit 1 link
// changed (while MAC status bit 12 is set); +4 u32 status tag (one more at
// each update); +10 u16 standard ring consumer (the firmware's producer in
// NIC-memory mode); +16 u16 return ring producer; +18 u16 send ring
// consumer; +8, +12, +14 0. Each update sets the chip's interrupt request;
// INTA# is asserted while it is set, the mailbox does not mask it and 68h
// bit 1 is clear. The chip coalesces nothing: every event updates at once.
//
// Send ring: control block at NIC 0100h (+8 ring size << 16 | flags, bit 1
// disabled; +0Ch the ring's NIC address, 4000h), 16-byte descriptors: +4
// buffer address, +8 length << 16 | flags (bit 2 end of frame). A producer
// write sends every complete frame between the chip's consumer and it: the
// fragments are gathered, padded to 60 bytes and put on the wire; the
// consumer moves past the frame once it has left. Without link the frame is
// lost (counted) but completes.
//
// Receive, host rings: the standard ring (32-byte descriptors: +4 buffer
// address, +8 buffer length, +28 opaque) in host memory; the return ring's
// control block at NIC 0200h (+0/+4 host address, +8 size << 16 | flags,
// bit 1 disabled). A frame taken by the filter (receive mode on, link up)
// goes with its FCS into the buffer of the next posted descriptor; the
// descriptor is copied to the next return ring slot with +8 the length (FCS
// included), +12 flags 4 (end of frame) and +22 the error word (bit 0 bad
// FCS, bit 1 frame longer than the buffer: then no data). No posted buffer,
// or a full return ring (its producer one behind the consumer in 5884h):
// the frame is dropped (counted). All DMA needs bus mastering (command bit
// 2); DMA refused for want of it is counted and the transfer left undone.
//
// Receive, NIC-memory rings: while the downloaded firmware runs, it serves a
// standard ring of Options::firmware_ring entries at NIC 6000h: it fills
// the next posted descriptor's buffer as above and writes the length, flags
// and error word back into the same slot.
//
// Firmware download: after the receive processor is halted, loaded through
// its scratch memory and released (mode bit 10 cleared) with the program
// counter at 08000000h, the program runs: 500 us later it writes
// Options::firmware_ready to NIC word 0C0Ch and from then on serves the
// NIC-memory ring and firmware commands. With the firmware check on
// (Options::firmware_check, set_firmware_check) it runs only when every
// 32-bit word of the sections of the test image is in place: text 0000h
// (6,832 bytes), rodata 1AB0h (176), data 1B80h (16), each word holding its
// load address XOR C0DEF00Dh (the load address 08000000h + the offset, or
// the bare offset: one rule for the whole image), and the zero areas 1B90h
// and 1BC0h (44 bytes each) hold 0. Otherwise the processor runs astray:
// no ready word, no ring service (firmware_result() says which). A release
// at another program counter runs the boot ROM again.
//
// PHY (copper, clause 22, at Options::phy_address over 044Ch): a MiiPhy for
// registers 0-15, plus the vendor registers: 15h DSP data, 16h DSP control
// (bit 1 block mode: 15h steps through the words at the address; bit 9 or
// 11 set: busy, bit 12, for 30 us), 17h DSP address (a write restarts the
// step), 19h auxiliary status (link: bit 2, the resolved mode in bits 8-10
// (1 10 half, 2 10 full, 3 100 half, 5 100 full, 6 1000 half, 7 1000 full),
// bit 15 negotiation complete; no cable: 1000h; negotiating: 0), 1Ah
// interrupt status (bit 1 link changed; reading clears), 1Bh interrupt mask
// (1 = masked; FFFFh at power-on); 10h, 18h, 1Ch and the rest hold what was
// written. A reset or a negotiation restart (or a forced-mode change)
// drops the link for Options::negotiation_us; the link comes back only if
// the cable and the partner allow it. Every link change sets 1Ah bit 1, and
// MAC status bit 12 when that bit is unmasked; then the status block shows
// the link change and the chip interrupts.
//
// NIC memory is 128 KB (kNicMemory); beyond it reads 0.
//
// The boot firmware's signature and the downloaded program's ready value are
// constants of the firmware, not of the chip: Options::boot_signature and
// Options::firmware_ready hold them, and a driver's tests set them to the
// values that driver uses.
//
// Test hooks: link (set_link), the PHY's writes (phy_writes) and DSP writes
// (dsp_writes), the NVRAM image and its faults, corrupt FCS, injected frames,
// a stall (stall(): DMA, rings, status block, interrupts and firmware
// commands stop until the next core reset; resets() counts them), the
// transmitted frames, and counters (frames, drops, status updates,
// interrupts, DMA refused for want of bus mastering, configuration cycles).
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "vpc/miiphy.h"
#include "vpc/pci.h"
#include "vpc/wire.h"

namespace vpc {

namespace trm {
constexpr uint16_t kVendorId = 0x14E4;

// Configuration registers and bits
constexpr unsigned CFG_HOST_CTRL = 0x68, CFG_REG_BASE = 0x78, CFG_MEM_BASE = 0x7C, CFG_REG_DATA = 0x80,
                   CFG_MEM_DATA = 0x84, CFG_PCIE_CAP = 0xD0, CFG_CACHE_LINE = 0x0C;
constexpr uint32_t HC_CLEAR_INT = 1u << 0;   // write: release the interrupt line
constexpr uint32_t HC_MASK_INT = 1u << 1;    // INTA# masked
constexpr uint32_t HC_TAGGED = 1u << 9;      // tagged status mode
constexpr unsigned HC_REV_SHIFT = 16;        // revision field, read only
constexpr uint8_t kPcieCapValue = 0x10;

// Registers (register window offsets)
enum : uint32_t {
  MAC_MODE = 0x400, MAC_STATUS = 0x404, LED_CTRL = 0x40C, MAC_ADDR0_HI = 0x410, MAC_ADDR0_LO = 0x414,
  MAC_ADDR3_LO = 0x42C, TX_BACKOFF = 0x438, RX_MTU = 0x43C, MI_COM = 0x44C, MI_STATUS = 0x450,
  MI_MODE = 0x454, TX_MODE = 0x45C, TX_LENGTHS = 0x464, RX_MODE = 0x468, MAC_HASH0 = 0x470,
  MAC_HASH3 = 0x47C, RX_RULES = 0x500, DUAL_PORT = 0x0B8,
  STD_RING_HI = 0x2450, STD_RING_LO = 0x2454, STD_RING_LEN = 0x2458, STD_RING_NIC = 0x245C,
  HCC_MODE = 0x3C00, HCC_STATUS_HI = 0x3C38, HCC_STATUS_LO = 0x3C3C, HCC_STATUS_NIC = 0x3C44,
  MEM_ARB_MODE = 0x4000, BUF_MGR_MODE = 0x4400,
  RX_CPU_BASE = 0x5000, TX_CPU_BASE = 0x5400, CPU_MODE = 0x00, CPU_STATE = 0x04, CPU_PC = 0x1C,
  MBOX_INT = 0x5804, MBOX_STD_PROD = 0x586C, MBOX_JUMBO_PROD = 0x5874, MBOX_MINI_PROD = 0x587C,
  MBOX_RET_CONS = 0x5884, MBOX_SEND_NIC_PROD = 0x5904, MBOX_SEND_PROD = 0x5984,
  MISC_MODE = 0x6800, MISC_CFG = 0x6804, LOCAL_CTRL = 0x6808, TIMER = 0x680C, RX_CPU_EVENT = 0x6810,
  EEPROM_ADDR = 0x6838, EEPROM_DATA = 0x683C,
  NVRAM_CMD = 0x7000, NVRAM_ADDR = 0x700C, NVRAM_RDATA = 0x7010, NVRAM_CFG = 0x7014, NVRAM_ARB = 0x7020,
  NVRAM_ACCESS = 0x7024,
};
constexpr uint32_t kRegSpace = 0x8000;                         // registers 0-7FFFh
constexpr uint32_t kRxScratch = 0x30000, kTxScratch = 0x34000, kScratchSize = 0x4000;

constexpr uint32_t MAC_STATUS_PCS_SYNC = 1u << 0, MAC_STATUS_SIGNAL = 1u << 1;
constexpr uint32_t MAC_STATUS_SYNC_CHANGED = 1u << 3, MAC_STATUS_CFG_CHANGED = 1u << 4;
constexpr uint32_t MAC_STATUS_LINK_CHANGED = 1u << 12;
constexpr uint32_t MAC_STATUS_W1C = MAC_STATUS_SYNC_CHANGED | MAC_STATUS_CFG_CHANGED | MAC_STATUS_LINK_CHANGED |
                                    1u << 22 | 1u << 23;
constexpr uint32_t MI_COM_DATA = 0xFFFF;
constexpr unsigned MI_COM_REG_SHIFT = 16, MI_COM_PHY_SHIFT = 21, MI_COM_CMD_SHIFT = 26;
constexpr uint32_t MI_COM_CMD_WRITE = 1, MI_COM_CMD_READ = 2;
constexpr uint32_t MI_COM_READ_FAILED = 1u << 28, MI_COM_BUSY = 1u << 29;
constexpr uint32_t TX_MODE_ENABLE = 1u << 1, RX_MODE_ENABLE = 1u << 1, RX_MODE_PROMISC = 1u << 8;
constexpr uint32_t DUAL_PORT_SECOND = 1u << 2;
constexpr uint32_t HCC_ENABLE = 1u << 1, HCC_NOW = 1u << 3;
constexpr uint32_t MEM_ARB_ENABLE = 1u << 1;
constexpr uint32_t CPU_HALT = 1u << 10;           // mode: halt; state: halted
constexpr uint32_t MBOX_INT_MASKED = 1u << 0;
constexpr unsigned MBOX_INT_TAG_SHIFT = 24;
constexpr uint32_t MISC_CFG_RESET = 1u << 0;
constexpr unsigned MISC_CFG_PRESCALER_SHIFT = 1;
constexpr uint32_t MISC_CFG_PRESCALER = 0x7Fu << 1;
constexpr uint32_t LOCAL_CTRL_SET_INT = 1u << 2, LOCAL_CTRL_INPUT = 1u << 10, LOCAL_CTRL_OUTPUT_EN = 1u << 13;
constexpr uint32_t RX_CPU_EVENT_COMMAND = 1u << 14;
constexpr uint64_t kCoreClockHz = 66'000'000;     // the timer's input clock
constexpr uint32_t EEPROM_ADDR_MASK = 0xFFFC, EEPROM_START = 1u << 25, EEPROM_DONE = 1u << 30,
                   EEPROM_READ = 1u << 31;
constexpr uint32_t NVRAM_CMD_DONE = 1u << 3, NVRAM_CMD_GO = 1u << 4;
constexpr uint32_t NVRAM_ADDR_MASK = 0xFFFFFF;
constexpr uint32_t NVRAM_CFG_FLASH = 1u << 0, NVRAM_CFG_BUFFERED = 1u << 1;
constexpr unsigned NVRAM_PAGE_SHIFT = 9, kNvramPageBytes = 264;
constexpr unsigned ARB_SET_SHIFT = 0, ARB_CLR_SHIFT = 4, ARB_WON_SHIFT = 8, ARB_REQ_SHIFT = 12;

// NIC memory
constexpr uint32_t kNicMemory = 0x20000;
constexpr uint32_t NIC_SEND_RCB = 0x100, NIC_RET_RCB = 0x200, RCB_HOST_HI = 0, RCB_HOST_LO = 4, RCB_LEN_FLAGS = 8,
                   RCB_NIC_ADDR = 12;
constexpr uint32_t RCB_DISABLED = 1u << 1;
constexpr uint32_t NIC_HANDSHAKE = 0x0B50, NIC_BOOT_SIGNATURE = 0x0B54, NIC_BOOT_CONFIG = 0x0B58,
                   NIC_COMMAND = 0x0B78, NIC_DRIVER_STATE = 0x0C04, NIC_FW_READY = 0x0C0C, NIC_IN_USE = 0x0C14,
                   NIC_BOOT_PHY_CONFIG = 0x0D38, NIC_FW_STD_RING = 0x6000;

// Status block
constexpr uint32_t kStatusBlockBytes = 80;
constexpr uint32_t SB_STATUS = 0, SB_TAG = 4, SB_STD_CONS = 10, SB_RET_PROD = 16, SB_SEND_CONS = 18;
constexpr uint32_t SB_UPDATED = 1u << 0, SB_LINK_CHANGED = 1u << 1;

// Descriptors
constexpr uint32_t kRecvDescBytes = 32, kSendDescBytes = 16;
constexpr uint32_t BD_ADDR_HI = 0, BD_ADDR_LO = 4, BD_LEN = 8, BD_FLAGS = 12, RBD_ERROR = 22, RBD_OPAQUE = 28;
constexpr uint32_t BD_FLAG_END = 1u << 2;
constexpr unsigned SBD_LEN_SHIFT = 16;
constexpr uint16_t RX_ERR_BAD_FCS = 1u << 0, RX_ERR_TOO_LONG = 1u << 1;
constexpr unsigned kOlderStdRing = 512;

// The test firmware image the check expects.
constexpr uint32_t kFirmwareStart = 0x08000000;
constexpr uint32_t kFirmwareWordXor = 0xC0DEF00D;
struct FirmwareSection {
  uint32_t offset, bytes;
};
constexpr FirmwareSection kFirmwareLoaded[] = {{0x0000, 6832}, {0x1AB0, 176}, {0x1B80, 16}};
constexpr FirmwareSection kFirmwareZero[] = {{0x1B90, 44}, {0x1BC0, 44}};

// PHY vendor registers
enum : unsigned {
  PHY_EXT_CTRL = 0x10, PHY_DSP_RW = 0x15, PHY_DSP_CTRL = 0x16, PHY_DSP_ADDR = 0x17, PHY_AUX_CTRL = 0x18,
  PHY_AUX_STATUS = 0x19, PHY_INT_STATUS = 0x1A, PHY_INT_MASK = 0x1B, PHY_SHADOW = 0x1C,
};
constexpr uint16_t DSP_CTRL_BLOCK = 1u << 1, DSP_CTRL_COMMIT = 1u << 9, DSP_CTRL_READ = 1u << 11,
                   DSP_CTRL_BUSY = 1u << 12;
constexpr uint16_t AUX_LINK = 1u << 2, AUX_NO_CABLE = 1u << 12, AUX_AN_DONE = 1u << 15;
constexpr unsigned AUX_MODE_SHIFT = 8;
constexpr uint16_t AUX_MODE_10H = 1, AUX_MODE_10F = 2, AUX_MODE_100H = 3, AUX_MODE_100F = 5, AUX_MODE_1000H = 6,
                   AUX_MODE_1000F = 7;
constexpr uint16_t PHY_INT_LINK = 1u << 1;
}  // namespace trm

class Trm881x : public PciFunction {
 public:
  enum class NvramFault {
    None,
    NoGrant,  // the arbitration never grants the driver's agent
    NoDone,   // a command never completes
  };
  enum class FirmwareResult { None, Passed, Failed };

  struct Options {
    uint16_t device = 0x1644;
    uint16_t revision = 0x1002;        // configuration 68h bits 16-31
    uint16_t subsys_vendor = 0x14E4, subsys_id = 0x0001;
    bool pcie = false;                 // configuration D0h reads 10h
    bool second_port = false;          // register B8h bit 2
    MacAddr mac = {0x00, 0x10, 0x18, 0x01, 0x02, 0x03};
    bool address_in_regs = true;       // the boot firmware loads 410h/414h
    std::vector<uint8_t> nvram = {};   // the storage; empty: default_nvram()
    bool nvram_paged = false;          // 7014h at reset: paged flash (bits 0 and 1)
    NvramFault nvram_fault = NvramFault::None;
    bool board_input = false;          // 6808h bit 10 while bit 13 is clear
    uint32_t boot_signature = 0x4B657654;
    bool boot_signature_present = true;  // 0B54h holds the signature
    uint32_t boot_config = 0;          // NIC 0B58h
    uint32_t boot_phy_config = 0;      // NIC 0D38h
    uint32_t boot_us = 2000;           // the boot firmware's run after a core reset
    uint32_t firmware_ready = 0x52445946;  // what the downloaded program writes to 0C0Ch
    bool firmware_check = true;        // check the test image before running it
    bool rx_cpu_unhaltable = false;    // the receive processor ignores a halt
    unsigned firmware_ring = 128;      // entries of the NIC-memory standard ring
    uint8_t phy_address = 1;
    uint16_t phy_id1 = 0x0243, phy_id2 = 0x0C54;
    bool link = true;                  // cable in at power-on
    unsigned partner = MiiPhy::AALL;   // what the far end offers
    uint32_t negotiation_us = 50000;   // link down after a PHY reset or restart
    bool capture = true;               // keep transmitted()

    static Options older();            // revision 1002h, device 1644h
    static Options newer();            // revision 3001h, device 1677h
  };

  struct Counters {
    uint64_t tx_frames = 0, tx_no_link = 0, rx_frames = 0, rx_no_buffer = 0, rx_dropped = 0, filtered = 0;
    uint64_t status_updates = 0, interrupts = 0, dma_errors = 0;
    uint64_t config_cycles = 0;        // configuration reads and writes of this function
  };
  struct PhyWrite {
    uint64_t at_ns;
    unsigned reg;
    uint16_t value;
  };
  struct DspWrite {
    uint16_t address, value;
  };

  Trm881x(Machine& m, Wire* wire, const Options& opt);
  ~Trm881x() override;

  // ---- class ----
  uint8_t revision_byte() const { return uint8_t(opt_.revision >> 8); }
  bool newer_class() const;
  bool has_nvram_interface() const { return revision_byte() >= 0x10 && revision_byte() <= 0x6F; }

  // ---- test hooks and fault knobs ----
  void set_link(bool up, unsigned partner = MiiPhy::AALL);
  bool link_up() const;              // as the PHY reports it (negotiation done)
  unsigned link_speed() const;       // Mbit/s, 0 without link
  bool link_full() const;
  const std::vector<PhyWrite>& phy_writes() const { return phy_log_; }
  const std::vector<DspWrite>& dsp_writes() const { return dsp_log_; }
  // The next `n` block read-backs of a DSP channel return altered words.
  void fail_dsp_checks(unsigned n) { dsp_fail_ += n; }
  // The chip hangs until the next core reset.
  void stall();
  bool stalled() const { return stalled_; }
  unsigned resets() const { return resets_; }
  void set_firmware_check(bool on) { opt_.firmware_check = on; }
  FirmwareResult firmware_result() const { return fw_result_; }
  bool firmware_running() const;
  const std::vector<uint32_t>& firmware_commands() const { return fw_commands_; }
  void set_nvram_fault(NvramFault f) { opt_.nvram_fault = f; }
  std::vector<uint8_t>& nvram() { return nvram_; }
  void corrupt_fcs(unsigned n) { bad_fcs_left_ += n; }
  // A frame (without FCS) arrives now, past the address filter.
  void inject(const std::vector<uint8_t>& frame);
  Station& station();
  const Counters& counters() const;
  const std::vector<std::vector<uint8_t>>& transmitted() const;
  bool interrupt_requested() const { return int_req_; }

  // ---- the chip as the windows reach it (no side effects on the windows) ----
  uint32_t reg_read(uint32_t off);
  void reg_write(uint32_t off, uint32_t value);
  // NIC memory, directly (the arbiter does not matter here).
  uint32_t nic_read(uint32_t addr) const;
  void nic_write(uint32_t addr, uint32_t value);

  // NVRAM image for the options: 1 KB of FFh but for the station address at
  // 7Eh-83h (the second port's at CEh-D3h), both preceded by two zero bytes.
  static std::vector<uint8_t> default_nvram(const Options& o);

 protected:
  void config_written(unsigned reg, unsigned size, uint32_t value) override;
  bool config_live(unsigned reg, unsigned size, uint32_t& value) override;

 private:
  struct Port;
  struct Phy;
  struct Cpu {
    enum class Run { Boot, Halted, Program, Astray };
    bool present = true;
    Run run = Run::Boot;
    uint32_t mode = 0, state = 0, pc = 0;
    uint8_t scratch[trm::kScratchSize] = {};
  };
  void core_reset();
  void boot_done();
  // Runs fn after delay_ns of virtual time; unless `lasting`, a core reset
  // in between cancels it.
  void later(uint64_t delay_ns, std::function<void()> fn, bool lasting = false);
  uint16_t phy_read(unsigned reg);
  void phy_write(unsigned reg, uint16_t v);
  void phy_restart();
  void link_check();
  uint32_t& r(uint32_t off) { return regs_[off / 4]; }
  uint32_t r(uint32_t off) const { return regs_[off / 4]; }
  bool in_nic(uint32_t addr, uint32_t n) const;
  uint32_t window_mem_read(uint32_t addr);
  void window_mem_write(uint32_t addr, uint32_t v);
  uint32_t cpu_read(Cpu& c, uint32_t off);
  void cpu_write(Cpu& c, uint32_t off, uint32_t v);
  void cpu_release(Cpu& c, bool rx);
  bool image_ok(const Cpu& c) const;
  void mi_start(uint32_t v);
  void eeprom_start(uint32_t v);
  void nvram_command(uint32_t v);
  uint32_t nvram_bytes_be(uint32_t addr) const;
  uint32_t timer_value() const;
  void update_irq();
  void status_event();
  void link_event();
  void tx_kick();
  void rx_frame(const std::vector<uint8_t>& f);
  bool accepts(const uint8_t* dst) const;
  bool dma_ok(bool ok);
  bool engines_on() const { return !stalled_; }

  Machine& m_;
  Options opt_;
  std::unique_ptr<Port> port_;
  std::unique_ptr<Phy> phy_;
  std::vector<uint32_t> regs_;
  std::vector<uint8_t> nic_;
  std::vector<uint8_t> nvram_;
  Cpu rx_cpu_, tx_cpu_;
  // host interface
  bool int_req_ = false;
  uint32_t tag_ = 0;
  // rings
  uint32_t std_cons_ = 0, ret_prod_ = 0, send_cons_ = 0, fw_cons_ = 0;
  bool tx_busy_ = false;
  uint64_t tx_free_ns_ = 0;
  // timer
  uint64_t timer_base_ns_ = 0;
  uint32_t timer_base_ = 0;
  // MI, EEPROM, NVRAM
  uint64_t mi_done_ns_ = 0;
  bool eeprom_done_ = true;
  uint32_t arb_req_ = 0, arb_won_ = 0;
  bool nvram_done_ = false;
  bool stalled_ = false;
  unsigned resets_ = 0;
  unsigned bad_fcs_left_ = 0, dsp_fail_ = 0;
  FirmwareResult fw_result_ = FirmwareResult::None;
  std::vector<uint32_t> fw_commands_;
  std::vector<PhyWrite> phy_log_;
  std::vector<DspWrite> dsp_log_;
  uint64_t epoch_ = 0;
  std::shared_ptr<bool> alive_;
};

}  // namespace vpc
