// A packet-driver stand-in: a bench internal that plays a resident Ethernet
// packet driver and its card together, attached to a Wire.
//
// It installs on a software interrupt between 60h and 7Fh whose handler
// carries the signature "PKT DRVR" at offset 3, and answers the basic and
// extended functions of the packet-driver interface with carry clear on
// success and carry set with DH = error code on failure:
//   1 driver_info, 2 access_type, 3 release_type, 4 send_pkt, 5 terminate,
//   6 get_address, 7 reset_interface, 20 set_rcv_mode, 21 get_rcv_mode,
//   22 set_multicast_list, 23 get_multicast_list, 24 get_statistics,
//   25 set_address; anything else answers BAD_COMMAND.
//
// Received frames wait in the card's FIFO and raise the card's IRQ, so that
// the guest's interrupt flag and the PIC's masks decide when they are
// handed over. The driver's interrupt handler then makes, for each frame, the
// two-phase receive upcall to the receiver given to access_type, as a far
// call: first AX=0, BX=handle, CX=length (the receiver answers ES:DI = a
// buffer, or 0:0 to drop the frame), then, after the copy, AX=1, BX=handle,
// CX=length, DS:SI=that buffer. Both calls run with interrupts disabled, on
// the driver's own stack (SS is the driver's segment, not the program's), DS
// the driver's segment in the first call, and a direction flag drawn at
// random from a seed. Then the handler sends its end-of-interrupt.
//
// The driver's data (name, statistics, multicast list, stack) lives in a
// 2 KB block of upper memory, by default at segment E000h + (vector - 60h)
// * 80h, so drivers on different vectors never overlap. The handler stub is in
// the BIOS ROM area.
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "vpc/machine.h"
#include "vpc/wire.h"

namespace vpc {

namespace pkterr {
constexpr uint8_t BAD_HANDLE = 1, NO_CLASS = 2, NO_TYPE = 3, NO_NUMBER = 4, BAD_TYPE = 5,
                  NO_MULTICAST = 6, CANT_TERMINATE = 7, BAD_MODE = 8, NO_SPACE = 9,
                  TYPE_INUSE = 10, BAD_COMMAND = 11, CANT_SEND = 12, CANT_SET = 13,
                  BAD_ADDRESS = 14, CANT_RESET = 15;
}

class PacketDriver : public Station {
 public:
  struct Options {
    uint8_t vector = 0x60;         // 60h..7Fh
    unsigned irq = 10;             // the card's interrupt line
    MacAddr mac = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
    uint16_t data_seg = 0;         // 0: E000h + (vector - 60h) * 80h
    uint64_t seed = 1;             // direction flag at the upcalls
    uint16_t version = 11;         // driver_info BX
    uint16_t if_type = 0x4E;       // driver_info DX (class 1, Ethernet)
    uint8_t if_number = 0;         // driver_info CL
    std::string name = "VPCPKT";   // driver_info DS:SI
    size_t rx_fifo = 32;           // frames the card holds before it overruns
    unsigned handles = 8;          // access_type slots
  };
  struct Stats {
    uint64_t received = 0;     // frames handed to a receiver (second upcall made)
    uint64_t no_buffer = 0;    // the receiver answered 0:0
    uint64_t no_handle = 0;    // no access_type matched the frame
    uint64_t overruns = 0;     // the FIFO was full
    uint64_t sent = 0;         // send_pkt that went out
    uint64_t send_errors = 0;  // send_pkt refused
    uint64_t bytes_in = 0, bytes_out = 0;
    uint64_t interrupts = 0;   // runs of the interrupt handler
  };
  // One receive upcall as the driver made it (for tests).
  struct Upcall {
    uint64_t at_ns;
    uint16_t handle, ax, cx;
    bool df;
    Far returned;  // ES:DI after a first call
  };

  // Installs at once: vector, IRQ vector and mask, the data block. Destroy it
  // before the Machine: it takes its vectors back (where still its own).
  PacketDriver(Machine& m, Wire& wire, const Options& opt);
  ~PacketDriver() override;
  PacketDriver(const PacketDriver&) = delete;
  PacketDriver& operator=(const PacketDriver&) = delete;

  Machine& machine() override { return m_; }
  void receive(const std::vector<uint8_t>& frame) override;

  const Options& options() const { return opt_; }
  const Stats& stats() const { return stats_; }
  const std::vector<Upcall>& upcalls() const { return upcalls_; }
  Far handler() const { return handler_; }      // what the vector points at
  uint16_t data_seg() const { return seg_; }
  uint16_t stack_top() const { return 0x0800; } // SP at the upcalls
  bool installed() const { return installed_; }
  size_t open_handles() const;
  size_t fifo_frames() const { return fifo_.size(); }
  uint16_t rcv_mode() const { return mode_; }

 private:
  struct Handle {
    bool used = false;
    Far receiver;
    std::vector<uint8_t> type;
  };
  void api();
  void isr();
  bool fail(uint8_t code);
  void ok();
  int slot_of(uint16_t h) const;
  uint16_t handle_of(int slot) const { return uint16_t(0x0101 + slot); }
  int match(const std::vector<uint8_t>& f) const;
  bool deliver(const std::vector<uint8_t>& f);  // false: the receiver did not return
  void apply_mode();
  void write_stats();
  bool next_df();
  void uninstall();

  Machine& m_;
  Options opt_;
  uint16_t seg_;
  Far handler_{}, isr_{}, prev_vec_{}, prev_irq_vec_{};
  bool installed_ = false;
  std::vector<Handle> handles_;
  std::deque<std::vector<uint8_t>> fifo_;
  bool line_ = false;
  uint16_t mode_ = 3;
  std::vector<MacAddr> mcast_;
  Stats stats_;
  std::vector<Upcall> upcalls_;
  uint64_t rng_;
};

}  // namespace vpc
