// TRM881X: the controller's configuration windows, registers, bits and
// NIC-memory words as the chip layer uses them. Every register and every
// word of the controller's own memory is reached through PCI
// configuration space (the register and memory windows below).
#pragma once
#include <stdint.h>

namespace trm {

constexpr uint16_t kVendor = 0x14E4;

// ---- configuration space ----
constexpr uint8_t CFG_ID = 0x00;
constexpr uint8_t CFG_COMMAND = 0x04;
constexpr uint32_t CFG_COMMAND_MASTER = 1u << 2;
constexpr uint32_t CFG_COMMAND_EXTRA = 0x142;  // memory space, parity, system error
constexpr uint8_t CFG_CACHE_LINE = 0x0C;
constexpr uint8_t CFG_SUBSYSTEM = 0x2C;
constexpr uint8_t CFG_INTERRUPT = 0x3C;
constexpr uint8_t CFG_BUS_CONTROL = 0x4C;
constexpr uint8_t CFG_CLOCK = 0x64;
constexpr uint8_t CFG_HOST_CONTROL = 0x68;       // miscellaneous host control
constexpr uint32_t HOST_CONTROL_CLEAR_INT = 1u << 0;
constexpr uint32_t HOST_CONTROL_MASK_INT = 1u << 1;
constexpr uint32_t HOST_CONTROL_TAGGED = 1u << 9;
constexpr uint32_t HOST_CONTROL_DEFAULT = 0xBB;
constexpr uint8_t CFG_DMA_CONTROL = 0x6C;
constexpr uint8_t CFG_PCIE_EXTRA = 0x74;
constexpr uint8_t CFG_REG_BASE = 0x78;           // register window: offset
constexpr uint8_t CFG_MEM_BASE = 0x7C;           // memory window: NIC address
constexpr uint8_t CFG_REG_DATA = 0x80;
constexpr uint8_t CFG_MEM_DATA = 0x84;
constexpr uint8_t CFG_PCIE_CAP = 0xD0;
constexpr uint8_t CFG_PCIE_DEVCTL = 0xD8;

// ---- registers (through the register window) ----
constexpr uint32_t REG_SEND_RING_CONTROL = 0x0C00;
constexpr uint32_t REG_MAC_MODE = 0x400;
constexpr uint32_t MAC_MODE_HALF = 1u << 1;
constexpr uint32_t MAC_MODE_MII = 1u << 2;
constexpr uint32_t MAC_MODE_GMII = 1u << 3;
constexpr uint32_t MAC_MODE_LINK_POLARITY = 1u << 10;
constexpr uint32_t MAC_MODE_ENABLES = 0xE0D800;
constexpr uint32_t REG_MAC_STATUS = 0x404;
constexpr uint32_t REG_LED_CONTROL = 0x40C;
constexpr uint32_t REG_MAC_ADDR0_HIGH = 0x410;
constexpr uint32_t REG_MAC_ADDR0_LOW = 0x414;
constexpr uint32_t REG_BACKOFF_SEED = 0x438;
constexpr uint32_t REG_MTU = 0x43C;
constexpr uint32_t REG_MI_COMM = 0x44C;
constexpr uint32_t MI_COMM_BUSY = 1u << 29;
constexpr uint32_t REG_MI_STATUS = 0x450;
constexpr uint32_t REG_TX_MODE = 0x45C;
constexpr uint32_t TX_MODE_PAUSE = 1u << 4;
constexpr uint32_t REG_TX_LENGTHS = 0x464;
constexpr uint32_t REG_RX_MODE = 0x468;
constexpr uint32_t RX_MODE_PAUSE = 1u << 2;
constexpr uint32_t RX_MODE_KEEP_TAGS = 3u << 5;
constexpr uint32_t RX_MODE_PROMISCUOUS = 1u << 8;
constexpr uint32_t REG_HASH0 = 0x470;            // 470h..47Ch
constexpr uint32_t REG_RX_RULES = 0x500;
constexpr uint32_t REG_SEND_DATA_INIT = 0x0C00;
constexpr uint32_t REG_SEND_BD_COMPLETION = 0x1000;
constexpr uint32_t REG_SEND_BD_INIT = 0x1800;
constexpr uint32_t REG_SEND_BD_SELECTOR = 0x1400;
constexpr uint32_t REG_SEND_DATA_COMPLETION = 0x1C00;
constexpr uint32_t REG_RX_LIST_PLACEMENT = 0x2000;
constexpr uint32_t REG_RX_LIST_CONFIG = 0x2010;
constexpr uint32_t REG_RX_LIST_STATS_MASK = 0x2018;
constexpr uint32_t REG_RX_LIST_STATS = 0x2014;
constexpr uint32_t REG_RX_DATA_INIT = 0x2400;
constexpr uint32_t REG_STD_RING = 0x2450;        // host high, host low, length/flags, NIC address
constexpr uint32_t REG_RX_BD_INIT = 0x2C00;
constexpr uint32_t REG_RX_BD_REPLENISH = 0x2C18;
constexpr uint32_t REG_RX_DATA_COMPLETION = 0x2800;
constexpr uint32_t REG_RX_BD_COMPLETION = 0x3000;
constexpr uint32_t REG_RX_LIST_SELECTOR = 0x3400;
constexpr uint32_t REG_MBUF_FREE = 0x3800;
constexpr uint32_t REG_COALESCE_MODE = 0x3C00;
constexpr uint32_t COALESCE_ENABLE = 1u << 1;  // the status block is written
constexpr uint32_t COALESCE_NOW = 1u << 3;
constexpr uint32_t REG_COALESCE_TICKS = 0x3C08;  // 3C08h..3C24h, 3C28h
constexpr uint32_t REG_STATS_HOST = 0x3C30;
constexpr uint32_t REG_STATUS_HOST = 0x3C38;
constexpr uint32_t REG_STATS_NIC = 0x3C40;
constexpr uint32_t REG_STATUS_NIC = 0x3C44;
constexpr uint32_t REG_MEM_ARBITER = 0x4000;
constexpr uint32_t MEM_ARBITER_ENABLE = 1u << 1;
constexpr uint32_t REG_BUFFER_MANAGER = 0x4400;
constexpr uint32_t REG_READ_DMA = 0x4800;
constexpr uint32_t REG_WRITE_DMA = 0x4C00;
constexpr uint32_t REG_RX_CPU = 0x5000;          // mode, state, ..., program counter at +1Ch
constexpr uint32_t REG_TX_CPU = 0x5400;
constexpr uint32_t CPU_MODE = 0x00, CPU_STATE = 0x04, CPU_PC = 0x1C;
constexpr uint32_t CPU_MODE_HALT = 1u << 10;
constexpr uint32_t REG_INT_MAILBOX = 0x5804;
constexpr uint32_t REG_STD_PRODUCER = 0x586C;
constexpr uint32_t REG_RETURN_CONSUMER = 0x5884;
constexpr uint32_t REG_SEND_PRODUCER = 0x5984;
constexpr uint32_t REG_SEND_PRODUCER_NIC = 0x5904;
constexpr uint32_t REG_FTQ_RESET = 0x5C00;
constexpr uint32_t REG_MODE_CONTROL = 0x6800;
constexpr uint32_t REG_MISC_CONFIG = 0x6804;
constexpr uint32_t MISC_CORE_RESET = 0x04000001;
constexpr uint32_t MISC_PCIE_RESET = 0x24000001;
constexpr uint32_t MISC_PRESCALER_MASK = 0xFE;
constexpr uint32_t MISC_PRESCALER_1US = 0x41u << 1;
constexpr uint32_t REG_LOCAL_CONTROL = 0x6808;
constexpr uint32_t LOCAL_INT_NOW = 1u << 2;
constexpr uint32_t LOCAL_AUTO_SEEPROM = 1u << 24;
constexpr uint32_t REG_TIMER = 0x680C;
constexpr uint32_t REG_RX_CPU_EVENT = 0x6810;
constexpr uint32_t CPU_EVENT_COMMAND = 1u << 14;
constexpr uint32_t REG_EEPROM_ADDR = 0x6838;
constexpr uint32_t EEPROM_START = 0x82000000u;
constexpr uint32_t EEPROM_DONE = 1u << 30;
constexpr uint32_t REG_EEPROM_DATA = 0x683C;
constexpr uint32_t REG_NVRAM_COMMAND = 0x7000;
constexpr uint32_t NVRAM_READ = 0x198;
constexpr uint32_t NVRAM_DONE = 1u << 3;
constexpr uint32_t REG_NVRAM_ADDR = 0x700C;
constexpr uint32_t REG_NVRAM_READ = 0x7010;
constexpr uint32_t REG_NVRAM_CONFIG = 0x7014;
constexpr uint32_t REG_NVRAM_ARB = 0x7020;
constexpr uint32_t NVRAM_ARB_REQUEST = 0x2;
constexpr uint32_t NVRAM_ARB_GRANTED = 1u << 9;
constexpr uint32_t NVRAM_ARB_RELEASE = 0x20;
constexpr uint32_t REG_NVRAM_ACCESS = 0x7024;
constexpr uint32_t REG_RX_CPU_SCRATCH = 0x30000;
constexpr uint32_t REG_TX_CPU_SCRATCH = 0x34000;
constexpr uint32_t kScratchSize = 0x4000;

// ---- NIC memory (through the memory window) ----
constexpr uint32_t NIC_SEND_RCB = 0x0100;
constexpr uint32_t NIC_RETURN_RCB = 0x0200;
constexpr uint32_t NIC_STATS = 0x0300;
constexpr uint32_t NIC_STATUS_BLOCK = 0x0B00;
constexpr uint32_t NIC_HANDSHAKE = 0x0B50;
constexpr uint32_t NIC_BOOT_SIGNATURE = 0x0B54;
constexpr uint32_t NIC_BOOT_CONFIG = 0x0B58;
constexpr uint32_t NIC_LED_MODE = 0x0B74;
constexpr uint32_t NIC_COMMAND = 0x0B78;
constexpr uint32_t NIC_DRIVER_STATE = 0x0C04;
constexpr uint32_t NIC_FIRMWARE_READY = 0x0C0C;
constexpr uint32_t NIC_IN_USE = 0x0C14;
constexpr uint32_t NIC_PHY_SETTINGS = 0x0D38;
constexpr uint32_t NIC_SEND_RING = 0x4000;
constexpr uint32_t NIC_STD_RING = 0x6000;
constexpr uint32_t RCB_DISABLED = 2;

// The boot firmware's handshake: the driver writes the signature and the
// boot code answers with its complement; the same value marks a valid
// configuration block at 0B54h.
constexpr uint32_t kBootSignature = 0x4B657654;
// The boot firmware's configuration word at 0B58h.
constexpr uint32_t BOOT_LED_SHIFT = 2, BOOT_LED_MASK = 7;  // LED mode 0-5
constexpr uint32_t BOOT_FIBRE = 1u << 5;                    // no copper PHY
constexpr uint32_t BOOT_ASF = 1u << 7;                      // management firmware runs: driver state 1, PHY already reset
constexpr uint32_t BOOT_PHY_RESET_DONE = BOOT_ASF;
// The downloaded receive program's ready word.
constexpr uint32_t kFirmwareReady = 0x52445946;

// ---- MII (clause 22) and the PHY's own registers ----
constexpr uint8_t MII_CONTROL = 0, MII_STATUS = 1, MII_ID1 = 2, MII_ID2 = 3, MII_ADVERTISE = 4, MII_PARTNER = 5,
                  MII_GIG_CONTROL = 9, PHY_EXT_CONTROL = 0x10, PHY_DSP_RW = 0x15, PHY_DSP_CONTROL = 0x16,
                  PHY_DSP_ADDRESS = 0x17, PHY_AUX_CONTROL = 0x18, PHY_AUX_STATUS = 0x19, PHY_INT_STATUS = 0x1A,
                  PHY_INT_MASK = 0x1B, PHY_SHADOW = 0x1C;
constexpr uint16_t MII_STATUS_LINK = 1u << 2;
constexpr uint8_t kPhyAddress = 1;
constexpr uint32_t kFibrePhyId = 0x60010140;
constexpr uint32_t kDefaultPhyId = 0x60008110;

// ---- host memory records ----
constexpr uint16_t STATUS_UPDATED = 1u << 0;
constexpr uint16_t STATUS_LINK_CHANGED = 1u << 1;
constexpr uint16_t kStatusBlockSize = 80;
constexpr uint16_t kBufferSize = 1536;
constexpr uint16_t kPostedLength = 1518;
constexpr uint32_t DESC_END = 4;  // last descriptor of a frame / posted receive

}  // namespace trm
