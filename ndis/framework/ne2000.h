// The NE2000-type card of PORVD.DOS: DP8390 registers (offsets from the
// I/O base), their bits, and the card memory plan the chip layer uses.
#pragma once
#include <stdint.h>

namespace fw::ne {

// Page 0 (command register bits 7-6 = 00).
constexpr uint16_t REG_CR = 0x00;      // command
constexpr uint16_t REG_PSTART = 0x01;  // ring start page (write; page 2 reads)
constexpr uint16_t REG_PSTOP = 0x02;   // ring stop page (write; page 2 reads)
constexpr uint16_t REG_BNRY = 0x03;    // boundary page
constexpr uint16_t REG_TPSR = 0x04;    // transmit start page (write)
constexpr uint16_t REG_TSR = 0x04;     // transmit status (read)
constexpr uint16_t REG_TBCR0 = 0x05;   // transmit byte count
constexpr uint16_t REG_TBCR1 = 0x06;
constexpr uint16_t REG_ISR = 0x07;     // interrupt status (write 1 clears)
constexpr uint16_t REG_RSAR0 = 0x08;   // remote start address
constexpr uint16_t REG_RSAR1 = 0x09;
constexpr uint16_t REG_RBCR0 = 0x0A;   // remote byte count
constexpr uint16_t REG_RBCR1 = 0x0B;
constexpr uint16_t REG_RCR = 0x0C;     // receive configuration (write)
constexpr uint16_t REG_TCR = 0x0D;     // transmit configuration (write)
constexpr uint16_t REG_CNTR0 = 0x0D;   // frame alignment errors (read clears)
constexpr uint16_t REG_DCR = 0x0E;     // data configuration (write)
constexpr uint16_t REG_CNTR1 = 0x0E;   // CRC errors (read clears)
constexpr uint16_t REG_IMR = 0x0F;     // interrupt mask (write)
constexpr uint16_t REG_CNTR2 = 0x0F;   // missed frames (read clears)
constexpr uint16_t REG_DATA = 0x10;    // remote DMA data port
constexpr uint16_t REG_RESET = 0x1F;   // read, then written: card reset
// Page 1.
constexpr uint16_t REG_PAR0 = 0x01;    // station address 01h-06h
constexpr uint16_t REG_CURR = 0x07;    // current page
constexpr uint16_t REG_MAR0 = 0x08;    // multicast hash 08h-0Fh

// Command values.
constexpr uint8_t CR_STOP = 0x01;
constexpr uint8_t CR_START = 0x02;
constexpr uint8_t CR_TRANSMIT = 0x04;
constexpr uint8_t CR_REMOTE_READ = 0x0A;   // remote read + start
constexpr uint8_t CR_REMOTE_WRITE = 0x12;  // remote write + start
constexpr uint8_t CR_STOP_ABORT = 0x21;    // stop + abort remote DMA
constexpr uint8_t CR_START_ABORT = 0x22;   // start + abort remote DMA
constexpr uint8_t CR_PAGE0 = 0x00;
constexpr uint8_t CR_PAGE1 = 0x40;
constexpr uint8_t CR_PAGE2 = 0x80;
constexpr uint8_t CR_PAGE_MASK = 0xC0;
constexpr uint8_t CR_DMA_MASK = 0x38;      // remote DMA bits: 20h = none in progress

// Interrupt status / mask bits.
constexpr uint8_t ISR_PRX = 0x01;   // received
constexpr uint8_t ISR_PTX = 0x02;   // sent
constexpr uint8_t ISR_RXE = 0x04;   // receive error
constexpr uint8_t ISR_TXE = 0x08;   // transmit error (aborted)
constexpr uint8_t ISR_OVW = 0x10;   // ring overflow
constexpr uint8_t ISR_CNT = 0x20;   // counter overflow
constexpr uint8_t ISR_RDC = 0x40;   // remote DMA done
constexpr uint8_t ISR_RST = 0x80;   // reset state
constexpr uint8_t IMR_DRIVER = 0x3B;

constexpr uint8_t TSR_PTX = 0x01;   // sent
constexpr uint8_t TSR_ABT = 0x08;   // aborted after excessive collisions

constexpr uint8_t RCR_MULTICAST = 0x08;
constexpr uint8_t RCR_BROADCAST = 0x04;
constexpr uint8_t RCR_PROMISCUOUS = 0x1C;

constexpr uint8_t TCR_NORMAL = 0x00;
constexpr uint8_t TCR_LOOPBACK = 0x02;
constexpr uint8_t TCR_RECOVER = 0x04;

constexpr uint8_t DCR_BYTE = 0x48;
constexpr uint8_t DCR_WORD = 0x49;

// Card memory: two transmit buffers of six pages, the receive ring behind.
constexpr uint8_t kTxPage0 = 0x40;
constexpr uint8_t kTxPage1 = 0x46;
constexpr uint8_t kRingStart = 0x4C;
constexpr uint8_t kRingStopByte = 0x60;
constexpr uint8_t kRingStopWord = 0x80;
constexpr uint16_t kTestStart = 0x4000;
constexpr uint16_t kTestLength = 8192;
constexpr uint8_t kWordWideMark = 'W';  // the last of the 32 PROM bytes

constexpr uint8_t kWatchdogTicks = 10;
constexpr uint16_t kMinFrame = 60;
constexpr uint16_t kMaxFrame = 1514;

}  // namespace fw::ne
