// A register model of the 21x4x family of Fast Ethernet controllers as the
// VLNODE, PVRND2 and QENLAN drivers drive them: one PCI function, one
// station on a Wire. The kinds differ in their receive filter, the width of
// the register window, the PHY and a few registers (Options presets below).
//
// PCI: class 020000h, BAR0 I/O of Options::window bytes (128: CSR0-CSR15;
// 256: also the extra registers at 80h-FFh), INTA#. Configuration dword 40h
// is stored (sleep and snooze bits); dword 50h reads Options::config50 and
// is read only.
//
// Registers: CSRn is a 32-bit register at base + 8n (n = 0..15); byte, word
// and dword accesses within its four bytes (the other four read 0). See the
// constants in namespace nic21 for every bit. In short:
//   CSR0  bus mode: bit 0 software reset (self-clearing: every CSR, both
//         processes, the filter and the serial-ROM and MII state go back to
//         power-on; the extra registers and the PHY keep theirs); bits 2-6
//         descriptor skip length (longwords) for ring mode; the rest stored
//   CSR1  transmit poll demand (any value)   CSR2  receive poll demand
//   CSR3  receive list base   CSR4  transmit list base (writing one sets
//         the process's current descriptor)
//   CSR5  status: write 1 to clear bits 0-14; bits 15 and 16 summarise the
//         status bits that CSR7 enables; 17-19 receive and 20-22 transmit
//         process state (read only). INTA# is asserted while CSR5 AND CSR7
//         has a bit among 0-16 set.
//   CSR6  operating mode: 1 start receive, 13 start transmit (the
//         transmitter finishes the frame in progress before it stops),
//         3 pass bad frames (runts), 6 promiscuous, 7 pass all multicast,
//         9 full duplex, 18 port select; bits 0, 2, 4 read the filtering
//         mode of the last setup frame (hash, hash only, inverse)
//   CSR7  interrupt enable (same positions as CSR5)
//   CSR8  missed frames (bits 0-15, 16 overflow): frames lost for want of a
//         receive descriptor; reading clears it
//   CSR9  serial ROM (0 chip select, 1 clock, 2 data in, 3 data out, 11 ROM
//         select) and MII management (16 MDC, 17 MDO, 18 read, 19 MDI)
//   CSR10 MII engine on Options::mii_engine chips (PHY 21-25, register
//         16-20, 27 read, 26 write, 28 done at once, data 0-15); else stored
//   CSR11 general-purpose timer: count 0-15 (units of 81.92 us while CSR6
//         bit 18 is set, else 204.8 us), bit 16 continuous; CSR5 bit 11 at
//         expiry; reads the count left
//   CSR12 SIA status (Options::sia): 1 100 Mb/s link fail, 2 10 Mb/s link
//         fail, 12-14 negotiation state (5 = complete), 15 partner
//         negotiates, 16-31 the partner's code word (21 10T, 22 10T FD,
//         23 100TX, 24 100TX FD)
//   CSR13 SIA connectivity (bit 0 SIA running); on Options::addr_port chips
//         the station-address port's control (1B0h: the next 8-bit reads of
//         CSR14 give the address bytes 0-5, restarting at each write)
//   CSR14 SIA transmit and receive (bit 7 negotiation enable) / the port
//   CSR15 SIA general / general-purpose value (stored)
// Extra registers (window 256): 88h configuration (Options::config88 at
// power-on), A0h stored, A4h/A8h station address (Options::mac at power-on),
// ACh/B0h 64-bit multicast hash, B4h internal PHY control (MII register 0),
// DCh internal PHY status (2 10 Mb/s, 3 100 Mb/s, 4 full duplex; 0 without
// link), FFh link byte (5 link, 6 full duplex, 7 100 Mb/s); the rest stored.
//
// Descriptors (16 bytes the chip reads; it writes only the status dword):
// DES0 status with bit 31 owned by the chip, DES1 control and sizes, DES2
// buffer 1, DES3 buffer 2 (ring mode) or the next descriptor (chained).
// Ring mode steps 16 + 4 x skip length bytes, back to the list base after
// end of ring. Transmit gathers first to last segment, puts the frame on the
// wire (the chip appends the FCS), and hands the descriptors back when it
// has left, the last with its status; interrupt on completion sets CSR5
// bit 0. A descriptor found not owned suspends the transmitter (CSR5 bit 2)
// until the next poll demand. A setup frame (DES1 bit 27, 192 bytes) is
// taken within a microsecond, never goes on the wire, and on the setup-frame
// chips loads the filter (the hash-register chips hand it back unread):
// perfect (16 addresses; each entry
// three dwords whose low 16 bits hold two address bytes), hash (512 bits
// from the low 16 bits of dwords 0-31, the perfect address in entry 13),
// inverse perfect, or hash only (bits 22 and 28). Until one is taken no
// address matches. Receive: an accepted frame plus its FCS is written into
// the owned descriptors' buffers from the current one on, first descriptor
// bit 9, last bit 8 with the length (FCS included) in bits 16-29 and the
// error bits; then CSR5 bit 6. A descriptor not owned when a frame arrives:
// the frame is lost and counted in CSR8, CSR5 bit 7; every new frame looks
// at the descriptor again. A frame that runs out of owned descriptors midway
// ends in the last one it got with the descriptor-error bit (the length is
// still the frame's) and CSR5 bit 7. Without link nothing is received, and a
// frame handed to the transmitter comes back with no carrier and loss of
// carrier after its time on the wire. The SIA sets CSR5 bit 12 when the
// cable goes. Runts (under 64 bytes with FCS) are dropped
// unless CSR6 bit 3 is set; frames with a bad FCS are received with the
// CRC-error bit.
//
// PHY: an MII PHY at Options::phy_address (registers 0-6 of clause 22; link
// status latched low), reached over CSR9 (or CSR10) or, as the internal PHY,
// through B4h/DCh. The HomePNA PHY is such a PHY whose identifier reads
// B90xh, with its own registers 10h-1Fh (stored; 18h reads a line value,
// 1Fh 4404h on variant A at power-on); the chip carries frames over the
// phone line while the MII link is down, CSR6 bit 18 is set and a line is
// connected (at the wire's rate). Every PHY register write is logged with
// its virtual time.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "vpc/pci.h"
#include "vpc/wire.h"

namespace vpc {

namespace nic21 {
// CSR numbers: CSRn is at base + 8n.
enum : unsigned {
  CSR0 = 0, CSR1, CSR2, CSR3, CSR4, CSR5, CSR6, CSR7, CSR8, CSR9, CSR10, CSR11, CSR12, CSR13, CSR14, CSR15,
};
constexpr unsigned kCsrStride = 8;

// CSR0 bus mode
constexpr uint32_t BM_SWR = 1u << 0;             // software reset (self-clearing)
constexpr unsigned BM_DSL_SHIFT = 2;             // descriptor skip length, longwords
constexpr uint32_t BM_DSL_MASK = 0x1Fu << 2;

// CSR5 status (write 1 to clear) and CSR7 enable
constexpr uint32_t ST_TI = 1u << 0;    // transmit interrupt: a frame with interrupt on completion done
constexpr uint32_t ST_TPS = 1u << 1;   // transmit process stopped
constexpr uint32_t ST_TU = 1u << 2;    // transmit buffer unavailable (suspended)
constexpr uint32_t ST_TJT = 1u << 3;   // transmit jabber timeout
constexpr uint32_t ST_UNF = 1u << 5;   // transmit underflow
constexpr uint32_t ST_RI = 1u << 6;    // receive interrupt: a frame received
constexpr uint32_t ST_RU = 1u << 7;    // receive buffer unavailable
constexpr uint32_t ST_RPS = 1u << 8;   // receive process stopped
constexpr uint32_t ST_RWT = 1u << 9;   // receive watchdog timeout
constexpr uint32_t ST_ETI = 1u << 10;  // early transmit interrupt
constexpr uint32_t ST_GTE = 1u << 11;  // general-purpose timer expired
constexpr uint32_t ST_LNF = 1u << 12;  // link fail (the cable went away)
constexpr uint32_t ST_FBE = 1u << 13;  // fatal bus error (a descriptor or buffer was unreachable)
constexpr uint32_t ST_ERI = 1u << 14;  // early receive interrupt
constexpr uint32_t ST_AIS = 1u << 15;  // abnormal interrupt summary (enabled abnormal bits)
constexpr uint32_t ST_NIS = 1u << 16;  // normal interrupt summary (enabled normal bits)
constexpr uint32_t ST_NORMAL = ST_TI | ST_TU | ST_RI | ST_GTE | ST_ERI;
constexpr uint32_t ST_ABNORMAL = ST_TPS | ST_TJT | ST_UNF | ST_RU | ST_RPS | ST_RWT | ST_ETI | ST_LNF | ST_FBE;
constexpr uint32_t ST_W1C = 0x7FFF;    // bits cleared by writing 1
constexpr uint32_t ST_IRQ_BITS = 0x1FFFF;  // bits that raise INTA# when enabled
constexpr unsigned ST_RS_SHIFT = 17, ST_TS_SHIFT = 20;  // process states (3 bits each)
constexpr uint32_t RS_STOPPED = 0, RS_WAITING = 3, RS_SUSPENDED = 4;
constexpr uint32_t TS_STOPPED = 0, TS_WAITING = 1, TS_SUSPENDED = 6;

// CSR6 operating mode
constexpr uint32_t OM_HP = 1u << 0;    // hash filtering (read only: last setup frame)
constexpr uint32_t OM_SR = 1u << 1;    // start receive
constexpr uint32_t OM_HO = 1u << 2;    // hash-only filtering (read only)
constexpr uint32_t OM_PB = 1u << 3;    // pass bad frames (runts reach the host)
constexpr uint32_t OM_IF = 1u << 4;    // inverse filtering (read only)
constexpr uint32_t OM_PR = 1u << 6;    // promiscuous
constexpr uint32_t OM_PM = 1u << 7;    // pass all multicast
constexpr uint32_t OM_FD = 1u << 9;    // full duplex
constexpr uint32_t OM_ST = 1u << 13;   // start transmit
constexpr uint32_t OM_TR = 3u << 14;   // transmit threshold (stored)
constexpr uint32_t OM_PS = 1u << 18;   // port select: MII/SYM (100 Mb/s) or the HomePNA port
constexpr uint32_t OM_PCS = 1u << 19;  // PCS functions (stored)
constexpr uint32_t OM_SF = 1u << 21;   // store and forward (stored)
constexpr uint32_t OM_TTM = 1u << 22;  // transmit threshold mode (stored)
constexpr uint32_t OM_SCR = 1u << 23;  // scrambler (stored)
constexpr uint32_t OM_MBO = 1u << 25;  // must be one (stored)
constexpr uint32_t OM_READ_ONLY = OM_HP | OM_HO | OM_IF;

// CSR9 serial ROM and MII management lines
constexpr uint32_t SR_CS = 1u << 0;     // ROM chip select
constexpr uint32_t SR_SCLK = 1u << 1;   // ROM clock
constexpr uint32_t SR_DI = 1u << 2;     // data to the ROM
constexpr uint32_t SR_DO = 1u << 3;     // data from the ROM (read)
constexpr uint32_t SR_SELECT = 1u << 11;  // the lines go to the serial ROM
constexpr uint32_t SR_WR = 1u << 13;    // write operation (stored)
constexpr uint32_t SR_RD = 1u << 14;    // read operation (stored)
constexpr uint32_t MII_MDC = 1u << 16;  // management clock
constexpr uint32_t MII_MDO = 1u << 17;  // management data out
constexpr uint32_t MII_MIIRD = 1u << 18;  // read direction: the PHY drives
constexpr uint32_t MII_MDI = 1u << 19;  // management data in (read)
constexpr uint32_t MII_AUTO = 1u << 20; // automatic polling on engine chips (stored; cleared by drivers)

// CSR10 MII engine
constexpr uint32_t ME_DATA = 0xFFFF;
constexpr unsigned ME_REG_SHIFT = 16, ME_PHY_SHIFT = 21;
constexpr uint32_t ME_WRITE = 1u << 26, ME_READ = 1u << 27, ME_DONE = 1u << 28;

// CSR11 general-purpose timer
constexpr uint32_t GT_COUNT = 0xFFFF;
constexpr uint32_t GT_CON = 1u << 16;  // continuous: reloads at expiry
constexpr uint64_t kTimerUnitFastNs = 81920, kTimerUnitSlowNs = 204800;

// CSR12 SIA status
constexpr uint32_t SIA_LS100 = 1u << 1;  // 100 Mb/s link fail
constexpr uint32_t SIA_LS10 = 1u << 2;   // 10 Mb/s link fail
constexpr unsigned SIA_ANS_SHIFT = 12;   // negotiation state, 3 bits
constexpr uint32_t SIA_ANS_COMPLETE = 5u << 12;
constexpr uint32_t SIA_LPN = 1u << 15;   // link partner negotiable
constexpr unsigned SIA_LPC_SHIFT = 16;   // link partner's code word
// CSR13, CSR14 SIA
constexpr uint32_t SIA_SRL = 1u << 0;    // CSR13: SIA out of reset, running
constexpr uint32_t SIA_ANE = 1u << 7;    // CSR14: negotiation enable
// CSR13 station-address port
constexpr uint32_t PORT_READ = 0x1B0;    // the next 8-bit reads of CSR14 give the address

// Descriptors
constexpr uint32_t DES0_OWN = 1u << 31;
// RDES0 receive status
constexpr unsigned RD0_FL_SHIFT = 16;
constexpr uint32_t RD0_FL_MASK = 0x3FFFu << 16;  // frame length, FCS included
constexpr uint32_t RD0_ES = 1u << 15;  // error summary
constexpr uint32_t RD0_DE = 1u << 14;  // descriptor error: frame cut for want of descriptors
constexpr uint32_t RD0_RF = 1u << 11;  // runt frame
constexpr uint32_t RD0_MF = 1u << 10;  // multicast frame
constexpr uint32_t RD0_FS = 1u << 9;   // first descriptor
constexpr uint32_t RD0_LS = 1u << 8;   // last descriptor
constexpr uint32_t RD0_TL = 1u << 7;   // frame too long (over 1,518 bytes)
constexpr uint32_t RD0_CS = 1u << 6;   // collision seen
constexpr uint32_t RD0_FT = 1u << 5;   // frame type: Ethernet (type field above 1,500)
constexpr uint32_t RD0_RW = 1u << 4;   // receive watchdog
constexpr uint32_t RD0_DB = 1u << 2;   // dribbling bit
constexpr uint32_t RD0_CE = 1u << 1;   // CRC error
constexpr uint32_t RD0_OF = 1u << 0;   // overflow
// RDES1 receive control
constexpr uint32_t RD1_RBS1 = 0x7FF;   // buffer 1 size
constexpr unsigned RD1_RBS2_SHIFT = 11;  // buffer 2 size (ring mode)
constexpr uint32_t RD1_RCH = 1u << 24; // second address chained
constexpr uint32_t RD1_RER = 1u << 25; // end of ring
// TDES0 transmit status
constexpr uint32_t TD0_ES = 1u << 15;  // error summary
constexpr uint32_t TD0_TO = 1u << 14;  // jabber timeout
constexpr uint32_t TD0_LO = 1u << 11;  // loss of carrier
constexpr uint32_t TD0_NC = 1u << 10;  // no carrier
constexpr uint32_t TD0_LC = 1u << 9;   // late collision
constexpr uint32_t TD0_EC = 1u << 8;   // excessive collisions
constexpr unsigned TD0_CC_SHIFT = 3;   // collision count, 4 bits
constexpr uint32_t TD0_UF = 1u << 1;   // underflow
constexpr uint32_t TD0_DE = 1u << 0;   // deferred
// TDES1 transmit control
constexpr uint32_t TD1_TBS1 = 0x7FF;   // buffer 1 size
constexpr unsigned TD1_TBS2_SHIFT = 11;  // buffer 2 size (ring mode)
constexpr uint32_t TD1_FT0 = 1u << 22; // filtering type, low bit (setup frame)
constexpr uint32_t TD1_DPD = 1u << 23; // disable padding
constexpr uint32_t TD1_TCH = 1u << 24; // second address chained
constexpr uint32_t TD1_TER = 1u << 25; // end of ring
constexpr uint32_t TD1_AC = 1u << 26;  // no CRC added: the buffer's last four bytes are the FCS
constexpr uint32_t TD1_SET = 1u << 27; // setup packet
constexpr uint32_t TD1_FT1 = 1u << 28; // filtering type, high bit
constexpr uint32_t TD1_FS = 1u << 29;  // first segment
constexpr uint32_t TD1_LS = 1u << 30;  // last segment
constexpr uint32_t TD1_IC = 1u << 31;  // interrupt on completion
constexpr uint32_t kSetupBytes = 192;  // a setup frame's size
constexpr unsigned kSetupEntries = 16, kSetupEntryBytes = 12, kSetupHashAddrEntry = 13;

// Extra registers (offsets from the I/O base, 256-byte window)
constexpr uint32_t X_CONFIG = 0x88;     // configuration dword (stored)
constexpr uint32_t X_A0 = 0xA0;         // a control dword (stored)
constexpr uint32_t X_PAR0 = 0xA4;       // station address bytes 0-3
constexpr uint32_t X_PAR1 = 0xA8;       // station address bytes 4-5 (bits 0-15)
constexpr uint32_t X_MAR0 = 0xAC;       // multicast hash bits 0-31
constexpr uint32_t X_MAR1 = 0xB0;       // multicast hash bits 32-63
constexpr uint32_t X_PHY_CONTROL = 0xB4;  // internal PHY control (16 bits, MII register 0 layout)
constexpr uint32_t X_PHY_STATUS = 0xDC;   // internal PHY status (16 bits)
constexpr uint32_t X_LINK = 0xFF;       // link byte
constexpr uint16_t IPS_10 = 1u << 2, IPS_100 = 1u << 3, IPS_FULL = 1u << 4;  // X_PHY_STATUS
constexpr uint8_t LB_LINK = 0x20, LB_FULL = 0x40, LB_100 = 0x80;              // X_LINK

// MII PHY registers
enum : unsigned {
  MII_CONTROL = 0, MII_STATUS = 1, MII_ID1 = 2, MII_ID2 = 3, MII_ADVERTISE = 4, MII_PARTNER = 5,
  MII_EXPANSION = 6, HPNA_COMMAND = 0x10, HPNA_CONTROL = 0x11, HPNA_LINE = 0x18, HPNA_LINE_SET = 0x19,
  HPNA_SPEED0 = 0x1D, HPNA_SPEED1 = 0x1E, HPNA_SPEED2 = 0x1F,
};
constexpr uint16_t BMCR_RESET = 0x8000, BMCR_SPEED100 = 0x2000, BMCR_ANE = 0x1000, BMCR_POWER_DOWN = 0x0800,
                   BMCR_ISOLATE = 0x0400, BMCR_RESTART = 0x0200, BMCR_FULL = 0x0100;
constexpr uint16_t BMSR_ABILITIES = 0x7809;  // 100TX FD/HD, 10T FD/HD, extended registers
constexpr uint16_t BMSR_ANE_ABLE = 0x0008, BMSR_AN_DONE = 0x0020, BMSR_LINK = 0x0004;
constexpr uint16_t ADV_SELECTOR = 0x0001, ADV_10H = 0x0020, ADV_10F = 0x0040, ADV_100H = 0x0080,
                   ADV_100F = 0x0100, ADV_T4 = 0x0200, ADV_ACK = 0x4000;
constexpr uint16_t ANER_PARTNER_AN = 0x0001;  // MII_EXPANSION: the partner negotiates
constexpr uint16_t kHpnaId = 0xB900;          // MII_ID2 AND FFF0h of the HomePNA PHY
constexpr uint16_t kHpnaVariantA = 0x4404;    // HPNA_SPEED2 at power-on on variant A
}  // namespace nic21

class Nic21x4x : public PciFunction {
 public:
  enum class Filter { SetupFrame, HashRegisters };
  enum class Phy { None, Mii, Internal, HomePna };
  // Link abilities (set_link's partner).
  static constexpr unsigned A10H = 1, A10F = 2, A100H = 4, A100F = 8, AALL = 15;

  struct Options {
    uint16_t vendor = 0x1011, device = 0x0019;
    uint8_t revision = 0x41;
    Filter filter = Filter::SetupFrame;
    unsigned window = 128;            // I/O BAR size: 128 or 256
    bool sia = false;                 // CSR12-CSR15 are the SIA
    bool mii_engine = false;          // CSR10 MII engine (then no bit-banged MII on CSR9)
    bool addr_port = false;           // CSR13/CSR14 station-address port
    Phy phy = Phy::Mii;
    uint8_t phy_address = 1;
    uint32_t phy_id = 0x02430C54;     // registers 2 (high word) and 3
    uint8_t hpna_revision = 1;        // HomePNA PHY: low 4 bits of register 3
    bool hpna_variant_a = true;       // HomePNA PHY: register 1Fh 4404h at power-on (else 110Fh)
    uint16_t hpna_line = 0x0033;      // HomePNA PHY: register 18h
    bool rom_8bit = false;            // a 93C56 with 8 address bits (else a 93C46, 6 bits)
    std::vector<uint16_t> srom = {};  // the ROM image; empty: default_srom()
    uint8_t srom_format = 0x03;       // default image: byte 18
    uint8_t srom_media = 0;           // default image: byte 32
    bool bad_rom_check = false;       // default image: word 63 does not match its CRC
    uint32_t config50 = 0;            // PCI dword 50h (read only)
    uint32_t config88 = 0;            // extra register 88h at power-on
    MacAddr mac = {0x02, 0x00, 0x00, 0x21, 0x43, 0x01};
    bool link = true;                 // cable plugged in at power-on
    unsigned partner = AALL;          // what the far end offers
    bool partner_autoneg = true;      // the far end negotiates
    bool capture = true;              // keep transmitted()

    // The kinds of VLNODE and PVRND2: 0 hash registers and an internal PHY,
    // 1 the 21140 register set, 2 the 21143 set (SIA; no MII PHY unless
    // phy is set), 3 hash registers with an MII PHY.
    static Options kind0();
    static Options kind1();
    static Options kind2();
    static Options kind3(uint16_t device = 0x0985);
    // The chips of QENLAN (vendor 10B9h): 5263h has the CSR10 MII engine,
    // 9009h the HomePNA PHY; all have the station-address port and a
    // CRC-checked serial ROM (format 14h).
    static Options qen(uint16_t device = 0x5263);
  };

  struct Counters {
    uint64_t tx_frames = 0, tx_setup = 0, tx_no_carrier = 0, tx_refused = 0;
    uint64_t rx_frames = 0, rx_missed = 0, rx_runt = 0, rx_bad_fcs = 0, rx_stopped = 0, filtered = 0;
    uint64_t bus_errors = 0;
  };
  struct PhyWrite {
    uint64_t at_ns;
    unsigned reg;
    uint16_t value;
  };

  Nic21x4x(Machine& m, Wire* wire, const Options& opt);
  ~Nic21x4x() override;

  // ---- test hooks and fault knobs ----
  // Plugs the cable in or pulls it out; `partner` is what the far end
  // offers, `autoneg` whether it negotiates.
  void set_link(bool up, unsigned partner = AALL, bool autoneg = true);
  bool link_up() const;       // carrier: MII/SIA link, or the HomePNA line in use
  unsigned link_speed() const;  // Mbit/s (1 on the HomePNA line), 0 without link
  bool link_full() const;
  // The phone line of the HomePNA PHY (connected at power-on).
  void set_hpna_line(bool connected);
  // The transmitter hangs: owned descriptors stay owned and nothing is sent
  // until set_tx_stall(false) or a software reset.
  void set_tx_stall(bool stall);
  // The next `n` frames from the wire arrive with a bad FCS.
  void corrupt_fcs(unsigned n) { bad_fcs_left_ += n; }
  // A frame (without FCS, any length, even a runt) arrives now, as from the
  // wire, past the address filter's test.
  void inject(const std::vector<uint8_t>& frame, bool bad_fcs = false);
  Station& station();
  const Counters& counters() const;
  const std::vector<std::vector<uint8_t>>& transmitted() const;  // frames put on the wire
  const std::vector<PhyWrite>& phy_writes() const { return phy_log_; }
  std::vector<uint16_t>& srom() { return srom_; }
  // Register access as the driver makes it (offset from the I/O base).
  uint32_t reg_read(uint32_t off, unsigned size);
  void reg_write(uint32_t off, unsigned size, uint32_t value);

  // The ROM image the options give: 64 words (128 with 8-bit addresses):
  // word 0 the vendor (9300h on an 8-bit ROM), word 1 the device, byte 18
  // the format, 19 one controller, 20-25 the station address, 32 the media
  // byte, word 63 the check word.
  static std::vector<uint16_t> default_srom(const Options& o);
  // The check word over bytes 0-125 of an image: the low 16 bits of its CRC-32.
  static uint16_t srom_check(const std::vector<uint16_t>& words);
  // CRC-32 of IEEE 802.3 (reflected, preset all ones, complemented).
  static uint32_t crc32(const uint8_t* p, size_t n);

 protected:
  uint32_t io_read(int bar, uint32_t off, unsigned size) override;
  void io_write(int bar, uint32_t off, unsigned size, uint32_t value) override;

 private:
  struct Port;
  struct PhyState;
  uint32_t csr_read(unsigned n);
  void csr_write(unsigned n, uint32_t value, uint32_t mask);
  uint32_t x_read(uint32_t off, unsigned size);
  void x_write(uint32_t off, unsigned size, uint32_t value);
  uint32_t status() const;
  void update_irq();
  void reset_chip();
  void set_mode(uint32_t v);
  void timer_write(uint32_t v);
  void timer_arm();
  uint32_t timer_left() const;
  uint32_t sia_status() const;
  void srom_lines(uint32_t v);
  void mii_lines(uint32_t v);
  uint16_t phy_read(unsigned addr, unsigned reg);
  void phy_write(unsigned addr, unsigned reg, uint16_t v);
  void phy_changed();
  void tx_poll();
  void tx_done(std::vector<uint32_t> descs, uint32_t status, bool ic);
  void take_setup(uint32_t d1, uint32_t buf);
  void rx_frame(const std::vector<uint8_t>& f, bool bad_fcs);
  bool accepts(const uint8_t* dst) const;
  uint32_t next_desc(uint32_t at, uint32_t d1, uint32_t d3, bool tx) const;
  void bus_error();
  void later(uint64_t at_ns, std::function<void()> fn);

  Machine& m_;
  Options opt_;
  std::unique_ptr<Port> port_;
  std::unique_ptr<PhyState> phy_;
  std::vector<uint16_t> srom_;
  uint32_t csr_[16] = {};
  uint8_t x_[128] = {};          // extra registers 80h-FFh
  // processes
  bool rx_on_ = false, tx_on_ = false, tx_busy_ = false, tx_suspended_ = false, rx_suspended_ = false;
  bool tx_stall_ = false;
  uint32_t rx_cur_ = 0, tx_cur_ = 0;
  std::vector<uint8_t> tx_frame_;
  std::vector<uint32_t> tx_descs_;
  uint64_t tx_free_ns_ = 0;
  // filter loaded by a setup frame
  bool setup_loaded_ = false;
  uint32_t setup_type_ = 0;      // TD1_FT1 | TD1_FT0 of the last setup frame
  std::vector<MacAddr> perfect_;
  uint8_t hash512_[64] = {};
  // serial ROM
  unsigned rom_state_ = 0, rom_bits_ = 0;
  uint32_t rom_cmd_ = 0, rom_addr_ = 0;
  bool rom_do_ = false, rom_clk_ = false;
  // MII management frame
  unsigned mii_state_ = 0, mii_ones_ = 0, mii_count_ = 0;
  uint32_t mii_shift_ = 0;
  bool mii_mdi_ = true, mii_clk_ = false;
  // timer
  uint64_t timer_start_ns_ = 0, timer_unit_ns_ = 0, timer_gen_ = 0;
  uint32_t timer_count_ = 0;
  bool timer_running_ = false;
  // station-address port
  unsigned port_pos_ = 0;
  bool port_reading_ = false;
  unsigned bad_fcs_left_ = 0;
  std::vector<PhyWrite> phy_log_;
  uint64_t epoch_ = 0;
  std::shared_ptr<bool> alive_;
};

}  // namespace vpc
