// Whether the bench's controller model serves the second generation's
// list-element queues (as ndis/qarnd/chip/GEN2.md describes them): a chip
// with id B6h whose receive queue, once running, takes what a put index
// write offers and moves its get index up. A model of the first generation
// only keeps the written registers and never moves the get index; the
// bench tests of the second generation skip on it.
#pragma once
#include <vpc/gignic.h>
#include <vpc/machine.h>

inline bool gen2_model() {
  vpc::Machine m;
  vpc::GigNic::Options o;
  o.chip_id = 0xB6;
  o.link = false;
  vpc::GigNic nic(m, nullptr, o);
  nic.reg_write(0x0E84, 4, 0x10000);  // list page
  nic.reg_write(0x0434, 4, 0x11);     // receive queue: reset,
  nic.reg_write(0x0450, 4, 1);        // indexes 0,
  nic.reg_write(0x0434, 4, 0x10);     // run
  nic.reg_write(0x044C, 2, 2);        // one (empty) post
  return (nic.reg_read(0x0460, 2) & 0xFFFF) == 2;
}
