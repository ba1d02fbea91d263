// The packet-driver stand-in: the software-interrupt interface, the card's
// receive FIFO and IRQ, and the two-phase receive upcall.
#include "vpc/pktdrv.h"

#include <algorithm>
#include <cstring>

namespace vpc {
namespace {

// Layout of the driver's data block (offsets in its segment).
constexpr uint16_t kName = 0x000;    // ASCIIZ, up to 31 characters
// The name takes 32 bytes with its terminator and so ends right below 020h. The statistics take 28
// bytes, up to 03Bh, and a full multicast list runs from 040h to 09Fh. The upcall stack grows down
// from 800h towards them, so a larger field must leave it room.
constexpr uint16_t kStats = 0x020;   // seven dwords, as get_statistics returns them
constexpr uint16_t kMcast = 0x040;   // the multicast list, 6 bytes an entry
constexpr unsigned kMaxMcast = 16;
constexpr uint16_t kStackTop = 0x800;

constexpr uint8_t kClassEthernet = 1;
constexpr uint8_t kFunctionality = 2;  // basic and extended functions

// The two interrupt controllers as the BIOS sets them up.
constexpr uint16_t kPic1Cmd = 0x20, kPic1Mask = 0x21;   // master: command, mask (IRQ 0-7)
constexpr uint16_t kPic2Cmd = 0xA0, kPic2Mask = 0xA1;   // slave: command, mask (IRQ 8-15)
constexpr uint8_t kPicEoi = 0x20;                       // non-specific end of interrupt
constexpr uint8_t kCascadeBit = 1u << 2;                // the slave's line (IRQ 2) on the master
constexpr uint8_t kPic1Base = 0x08, kPic2Base = 0x70;   // their first vectors

// The software-interrupt vectors a packet driver may take.
constexpr uint8_t kFirstVector = 0x60, kLastVector = 0x7F;
// Where the data block goes when none is given: one 2 KB block a vector
// from E000h on.
constexpr uint16_t kDataSegBase = 0xE000, kDataSegStep = 0x80;
constexpr uint32_t kFlagsReserved = 0x0002;             // FLAGS bit 1, always set

// IRQ 3 gives vector 0Bh and IRQ 10 gives 72h.
uint8_t irq_vector(unsigned irq) { return uint8_t(irq < 8 ? kPic1Base + irq : kPic2Base + irq - 8); }

}  // namespace

PacketDriver::PacketDriver(Machine& m, Wire& wire, const Options& opt)
    : m_(m), opt_(opt), rng_(opt.seed ^ 0x5DEECE66Dull) {
  // Out-of-range options are replaced in opt_ itself, because uninstall() and isr() later work out
  // vectors, ports and masks from the same fields. IRQ 2 carries the slave controller, so a card
  // set to it is moved to IRQ 9.
  if (opt_.vector < kFirstVector || opt_.vector > kLastVector) opt_.vector = kFirstVector;
  if (opt_.irq > 15 || opt_.irq == 2) opt_.irq = opt_.irq == 2 ? 9 : 10;
  // Vector 61h without a given segment gets E080h. The step of 80h paragraphs is 2 KB, exactly the
  // size up to kStackTop, so the blocks of neighbouring vectors do not overlap.
  seg_ = opt_.data_seg ? opt_.data_seg : uint16_t(kDataSegBase + (opt_.vector - kFirstVector) * kDataSegStep);
  handles_.resize(std::max(1u, opt_.handles));
  filter().mac = opt_.mac;
  apply_mode();
  wire.attach(*this);

  // Data block: name, zeroed statistics and list, stack.
  std::vector<uint8_t> zero(kStackTop, 0);
  m_.write(linear(seg_, 0), zero.data(), zero.size());
  std::string name = opt_.name.substr(0, 31);
  m_.write(linear(seg_, kName), name.c_str(), name.size() + 1);

  // The handler: a short jump over the signature, then on to the service.
  Far entry = m_.add_iret_entry([this] { api(); });
  constexpr uint8_t kJmpShort = 0xEB, kNop = 0x90, kJmpFar = 0xEA;  // x86 opcodes
  // The short jump is 2 bytes long and skips 10 more, landing on the far jump at offset 12. That
  // leaves the signature at offset 3, where programs look for it to find a packet driver. The far
  // operand is stored offset first, low byte first.
  uint8_t stub[17] = {kJmpShort, 0x0A, kNop, 'P', 'K', 'T', ' ', 'D', 'R', 'V', 'R', 0x00, kJmpFar,
                      uint8_t(entry.off), uint8_t(entry.off >> 8), uint8_t(entry.seg), uint8_t(entry.seg >> 8)};
  handler_ = m_.rom_code(stub, sizeof stub);
  prev_vec_ = m_.vector(opt_.vector);
  m_.set_vector(opt_.vector, handler_);

  // The card's interrupt: our handler on its vector, the line unmasked.
  isr_ = m_.add_iret_entry([this] { isr(); });
  uint8_t iv = irq_vector(opt_.irq);
  prev_irq_vec_ = m_.vector(iv);
  m_.set_vector(iv, isr_);
  uint16_t port = opt_.irq < 8 ? kPic1Mask : kPic2Mask;
  // A clear mask bit lets the line through. An IRQ of 8 or more is bit irq - 8 of the slave's
  // mask, and it also needs the cascade line open on the master, or it would never reach the
  // processor.
  m_.io_write(port, 1, m_.io_read(port, 1) & ~(1u << (opt_.irq & 7)));
  if (opt_.irq >= 8) m_.io_write(kPic1Mask, 1, m_.io_read(kPic1Mask, 1) & ~unsigned(kCascadeBit));
  installed_ = true;
}

PacketDriver::~PacketDriver() { uninstall(); }

size_t PacketDriver::open_handles() const {
  return size_t(std::count_if(handles_.begin(), handles_.end(), [](const Handle& h) { return h.used; }));
}

// Reports an error the way the interface defines it, with carry set and the code in DH. Registers
// other than DX and the flags keep the caller's values.
bool PacketDriver::fail(uint8_t code) {
  m_.set_hi(Reg::EDX, code);
  m_.set_cf(true);
  return false;
}

void PacketDriver::ok() { m_.set_cf(false); }

// Handles start at 0101h, so 0102h is slot 1. A handle below that, beyond the table or already
// released gives -1, which the functions that need a handle turn into BAD_HANDLE.
int PacketDriver::slot_of(uint16_t h) const {
  int s = int(h) - 0x0101;
  return s >= 0 && size_t(s) < handles_.size() && handles_[size_t(s)].used ? s : -1;
}

// Turns the receive mode into filter switches, each mode adding to the one before: 1 is off, 2 the
// station address alone, 3 adds broadcasts, 4 the listed multicasts, 5 all multicasts, 6
// everything. mcast_ itself is kept in the lower modes, so going back to mode 4 brings the list
// back. Call this after any change of mode_ or mcast_.
void PacketDriver::apply_mode() {
  RxFilter& f = filter();
  f.enabled = mode_ != 1;
  f.broadcast = mode_ >= 3;
  f.multicast = mode_ >= 4 ? mcast_ : std::vector<MacAddr>{};
  f.all_multicast = mode_ >= 5;
  f.promiscuous = mode_ >= 6;
}

void PacketDriver::write_stats() {
  // The counters are cut to 32 bits and wrap there. The fifth dword is always reported as zero,
  // and the last one adds up the three ways a received frame is lost: no buffer, FIFO full, no
  // matching handle.
  uint32_t v[7] = {uint32_t(stats_.received), uint32_t(stats_.sent), uint32_t(stats_.bytes_in),
                   uint32_t(stats_.bytes_out), 0, uint32_t(stats_.send_errors),
                   uint32_t(stats_.no_buffer + stats_.overruns + stats_.no_handle)};
  m_.write(linear(seg_, kStats), v, sizeof v);
}

void PacketDriver::api() {
  // The arguments are taken before the switch because several functions return results in the same
  // registers.
  uint16_t bx = m_.bx(), cx = m_.cx();
  uint16_t ds = uint16_t(m_.get(Reg::DS)), es = uint16_t(m_.get(Reg::ES));
  uint16_t si = uint16_t(m_.get(Reg::ESI)), di = uint16_t(m_.get(Reg::EDI));
  int slot = slot_of(bx);
  switch (m_.ah()) {
    case 1:  // driver_info
      m_.set_bx(opt_.version);
      m_.set_hi(Reg::ECX, kClassEthernet);
      m_.set_lo(Reg::ECX, opt_.if_number);
      m_.set_dx(opt_.if_type);
      m_.set(Reg::DS, seg_);
      m_.set16(Reg::ESI, kName);
      m_.set_al(kFunctionality);
      return ok();
    case 2: {  // access_type
      if (m_.al() != kClassEthernet) return (void)fail(pkterr::NO_CLASS);
      // BX = FFFFh accepts whatever interface type the driver has, and DL = 0 likewise accepts any
      // interface number.
      if (bx != 0xFFFF && bx != opt_.if_type) return (void)fail(pkterr::NO_TYPE);
      if (m_.dl() != 0 && m_.dl() != opt_.if_number) return (void)fail(pkterr::NO_NUMBER);
      if (cx > 8) return (void)fail(pkterr::BAD_TYPE);
      std::vector<uint8_t> type(cx);
      // The offset is cut to 16 bits, so a type that starts near the end of the segment wraps to
      // its beginning, as real-mode addressing does. A length of zero gives an empty type, which
      // match() treats as fitting any frame of at least 12 bytes.
      for (uint16_t i = 0; i < cx; ++i) type[i] = m_.rd8(linear(ds, uint16_t(si + i)));
      // Only an identical type is refused. One that is a prefix of another may coexist with it,
      // since match() prefers the longer.
      for (const Handle& h : handles_)
        if (h.used && h.type == type) return (void)fail(pkterr::TYPE_INUSE);
      auto it = std::find_if(handles_.begin(), handles_.end(), [](const Handle& h) { return !h.used; });
      if (it == handles_.end()) return (void)fail(pkterr::NO_SPACE);
      it->used = true;
      it->receiver = Far{es, di};
      it->type = std::move(type);
      m_.set_ax(handle_of(int(it - handles_.begin())));
      return ok();
    }
    case 3:  // release_type
      if (slot < 0) return (void)fail(pkterr::BAD_HANDLE);
      // Clearing the whole entry also drops the receiver and type, so the slot can be handed out
      // again under the same handle number.
      handles_[size_t(slot)] = Handle{};
      return ok();
    case 4: {  // send_pkt
      // The limits are a bare Ethernet header and a full frame without its check sequence.
      if (cx < 14 || cx > 1514) {
        ++stats_.send_errors;
        return (void)fail(pkterr::CANT_SEND);
      }
      std::vector<uint8_t> f(cx);
      for (uint16_t i = 0; i < cx; ++i) f[i] = m_.rd8(linear(ds, uint16_t(si + i)));
      if (!wire() || !wire()->send(*this, f)) {
        ++stats_.send_errors;
        return (void)fail(pkterr::CANT_SEND);
      }
      ++stats_.sent;
      stats_.bytes_out += cx;
      return ok();
    }
    case 5:  // terminate
      if (slot < 0) return (void)fail(pkterr::BAD_HANDLE);
      // The caller's handle must be the last one open, as uninstalling would cut off the other
      // programs.
      if (open_handles() > 1) return (void)fail(pkterr::CANT_TERMINATE);
      handles_[size_t(slot)] = Handle{};
      uninstall();
      return ok();
    case 6:  // get_address
      if (slot < 0) return (void)fail(pkterr::BAD_HANDLE);
      if (cx < 6) return (void)fail(pkterr::NO_SPACE);
      m_.write(linear(es, di), filter().mac.data(), 6);
      m_.set_cx(6);
      return ok();
    case 7:  // reset_interface
      if (slot < 0) return (void)fail(pkterr::BAD_HANDLE);
      // Only waiting frames are dropped. If the interrupt line is already up it stays up, and
      // isr() then finds an empty queue and lowers it.
      fifo_.clear();
      return ok();
    case 20:  // set_rcv_mode
      if (slot < 0) return (void)fail(pkterr::BAD_HANDLE);
      if (cx < 1 || cx > 6) return (void)fail(pkterr::BAD_MODE);
      mode_ = cx;
      apply_mode();
      return ok();
    case 21:  // get_rcv_mode
      if (slot < 0) return (void)fail(pkterr::BAD_HANDLE);
      m_.set_ax(mode_);
      return ok();
    case 22: {  // set_multicast_list
      if (cx % 6) return (void)fail(pkterr::BAD_ADDRESS);
      if (cx / 6 > kMaxMcast) return (void)fail(pkterr::NO_SPACE);
      // The addresses are collected in a local list first, so one that is not a group address
      // leaves the old list and filter untouched.
      std::vector<MacAddr> list(cx / 6);
      for (size_t k = 0; k < list.size(); ++k) {
        for (int i = 0; i < 6; ++i) list[k][size_t(i)] = m_.rd8(linear(es, uint16_t(di + 6 * k + size_t(i))));
        if (!is_group(list[k].data())) return (void)fail(pkterr::BAD_ADDRESS);
      }
      mcast_ = std::move(list);
      // The guest's copy is what get_multicast_list points at. Entries of a longer earlier list
      // remain behind the new ones, and the length returned in CX tells where the valid part ends.
      for (size_t k = 0; k < mcast_.size(); ++k) m_.write(linear(seg_, uint16_t(kMcast + 6 * k)), mcast_[k].data(), 6);
      apply_mode();
      return ok();
    }
    case 23:  // get_multicast_list
      m_.set(Reg::ES, seg_);
      m_.set16(Reg::EDI, kMcast);
      m_.set_cx(uint16_t(mcast_.size() * 6));
      return ok();
    case 24:  // get_statistics
      if (slot < 0) return (void)fail(pkterr::BAD_HANDLE);
      // The data block holds a snapshot, so it has to be refreshed before its address is returned.
      write_stats();
      m_.set(Reg::DS, seg_);
      m_.set16(Reg::ESI, kStats);
      return ok();
    case 25: {  // set_address
      if (cx != 6) return (void)fail(pkterr::BAD_ADDRESS);
      MacAddr a;
      m_.read(linear(es, di), a.data(), 6);
      if (is_group(a.data())) return (void)fail(pkterr::BAD_ADDRESS);
      // Changing the address would affect every user of the card, so it is refused once more than
      // one handle is open.
      if (open_handles() > 1) return (void)fail(pkterr::CANT_SET);
      filter().mac = a;
      return ok();
    }
    default:
      return (void)fail(pkterr::BAD_COMMAND);
  }
}

// Takes the driver out once; later calls do nothing, so the destructor may follow a terminate
// call. Each vector is put back only if it still points at our code, since restoring it blindly
// would unhook a program that took it afterwards. The cascade line stays unmasked because other
// slave interrupts may depend on it.
void PacketDriver::uninstall() {
  if (!installed_) return;
  installed_ = false;
  if (m_.vector(opt_.vector) == handler_) m_.set_vector(opt_.vector, prev_vec_);
  uint8_t iv = irq_vector(opt_.irq);
  if (m_.vector(iv) == isr_) m_.set_vector(iv, prev_irq_vec_);
  uint16_t port = opt_.irq < 8 ? kPic1Mask : kPic2Mask;
  m_.io_write(port, 1, m_.io_read(port, 1) | (1u << (opt_.irq & 7)));
  fifo_.clear();
  if (line_) m_.lower_irq(opt_.irq);
  line_ = false;
}

// Only queues the frame; the receivers are called later, from isr(). A full FIFO drops the
// newcomer and keeps the older frames. The line is raised for the first frame alone, because isr()
// empties the whole queue in one run.
void PacketDriver::receive(const std::vector<uint8_t>& frame) {
  if (!installed_) return;
  if (fifo_.size() >= opt_.rx_fifo) {
    ++stats_.overruns;
    return;
  }
  fifo_.push_back(frame);
  if (!line_) {
    line_ = true;
    m_.raise_irq(opt_.irq);
  }
}

// Finds the handle whose type matches the bytes from offset 12, just after the two addresses, and
// prefers the longest. With one handle for 08 00 and one with an empty type, an IP frame goes to
// the first and an ARP frame to the second. The length check keeps the comparison inside short
// frames.
int PacketDriver::match(const std::vector<uint8_t>& f) const {
  int best = -1;
  for (size_t s = 0; s < handles_.size(); ++s) {
    const Handle& h = handles_[s];
    if (!h.used || f.size() < 12 + h.type.size()) continue;
    if (!std::equal(h.type.begin(), h.type.end(), f.begin() + 12)) continue;
    if (best < 0 || h.type.size() > handles_[size_t(best)].type.size()) best = int(s);
  }
  return best;
}

// Draws the direction flag for an upcall with a SplitMix64 step. The same seed gives the same
// sequence, so a run can be repeated.
bool PacketDriver::next_df() {
  uint64_t z = (rng_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return ((z ^ (z >> 31)) >> 17) & 1;
}

// Runs both phases for one frame: AX = 0 asks the receiver for a buffer in ES:DI, then the frame
// is copied there and AX = 1 announces it at DS:SI. Returns false only if the receiver did not
// return normally; a frame nobody wants is counted and still gives true.
bool PacketDriver::deliver(const std::vector<uint8_t>& f) {
  int slot = match(f);
  if (slot < 0 || handles_[size_t(slot)].receiver == Far{}) {
    ++stats_.no_handle;
    return true;
  }
  // The receiver is copied because guest code in the first upcall may release the handle and clear
  // its slot. The second call must still go to the receiver that supplied the buffer.
  const Far receiver = handles_[size_t(slot)].receiver;
  const uint16_t h = handle_of(slot), len = uint16_t(f.size());
  auto upcall = [&](uint16_t ax, uint16_t ds, uint16_t si) {
    bool df = next_df();
    // Each upcall starts at the top of the driver's own stack, with interrupts disabled.
    m_.set(Reg::SS, seg_);
    m_.set(Reg::ESP, kStackTop);
    m_.set(Reg::DS, ds);
    m_.set(Reg::ESI, si);
    m_.set(Reg::EFLAGS, kFlagsReserved | (df ? flag::DF : 0));
    m_.set(Reg::EAX, ax);
    m_.set(Reg::EBX, h);
    m_.set(Reg::ECX, len);
    // ES:DI starts at 0:0, so a receiver that leaves it alone counts as having refused the frame.
    if (ax == 0) {
      m_.set(Reg::ES, 0);
      m_.set(Reg::EDI, 0);
    }
    Stop s = m_.call_far(receiver);
    Upcall u{m_.now_ns(), h, ax, len, df, Far{uint16_t(m_.get(Reg::ES)), uint16_t(m_.get(Reg::EDI))}};
    upcalls_.push_back(u);
    return s == Stop::Returned;
  };
  if (!upcall(0, seg_, 0)) return false;
  Far buf = upcalls_.back().returned;
  if (buf == Far{}) {
    ++stats_.no_buffer;
    return true;
  }
  // With offset FFF0h and 60 bytes, the first 16 fit below the end of the segment and the
  // remaining 44 go to offset 0.
  if (uint32_t(buf.off) + len <= 0x10000u) {
    m_.write(buf.linear(), f.data(), len);
  } else {  // a copy with 16-bit offsets wraps inside the segment
    for (uint16_t i = 0; i < len; ++i) m_.wr8(linear(buf.seg, uint16_t(buf.off + i)), f[i]);
  }
  if (!upcall(1, buf.seg, buf.off)) return false;
  ++stats_.received;
  stats_.bytes_in += len;
  return true;
}

void PacketDriver::isr() {
  ++stats_.interrupts;
  // The upcalls overwrite these registers, stack pointer included, so the interrupted program can
  // only go on if they all come back.
  static constexpr Reg kSaved[] = {Reg::EAX, Reg::EBX, Reg::ECX, Reg::EDX, Reg::ESI, Reg::EDI, Reg::EBP,
                                   Reg::ESP, Reg::EFLAGS, Reg::DS, Reg::ES, Reg::SS, Reg::FS, Reg::GS};
  uint32_t saved[std::size(kSaved)];
  for (size_t i = 0; i < std::size(kSaved); ++i) saved[i] = m_.get(kSaved[i]);
  while (!fifo_.empty()) {
    // The frame leaves the queue before delivery, since the receiver may call the driver and clear
    // the FIFO. Frames that arrive meanwhile are taken by this same loop.
    std::vector<uint8_t> f = std::move(fifo_.front());
    fifo_.pop_front();
    // A receiver that faulted or stopped the machine: leave its state for the report.
    if (!deliver(f)) return;
  }
  for (size_t i = 0; i < std::size(kSaved); ++i) m_.set(kSaved[i], saved[i]);
  // line_ must fall once the queue is empty, or receive() would never raise the interrupt again.
  // It may already be down if a receiver terminated the driver.
  if (line_) m_.lower_irq(opt_.irq);
  line_ = false;
  // A slave interrupt is in service on both controllers, so each needs its own end of interrupt.
  if (opt_.irq >= 8) m_.io_write(kPic2Cmd, 1, kPicEoi);
  m_.io_write(kPic1Cmd, 1, kPicEoi);
}

}  // namespace vpc
