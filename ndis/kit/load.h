// The kit's load-time logic that needs no machine: the PROTOCOL.INI
// keyword machinery (the kit's DRIVERNAME and NODEADDRESS and the chip
// layers' keywords), the instance device names, the load date in seconds
// and the texts of the configuration report. load_dos.cpp runs them in
// DriverInit; the host tests run them over hand-made PROTOCOL.INI images.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <common/faraddr.h>

#include "kit/chip.h"

namespace kit::load {

using common::FarAddr;

// The NODEADDRESS value: FFh in every byte until the keyword is read.
struct Settings {
  uint8_t nodeAddress[6];
  bool nodeGiven() const { return nodeAddress[0] != 0xFF || nodeAddress[1] != 0xFF; }
};
extern Settings g_settings;
void reset_settings();

// The section of PROTOCOL.INI whose DRIVERNAME is this instance's name:
// its name goes into CcName and each of its keywords to its handler.
// Answers 0, or the message that stops the load.
const char* process_protocol_ini(FarAddr firstModule, const char* instanceName);

// Keyword handlers of the kit, and the AUTO/DISABLE/ENABLE parameter of
// QMX12C's keywords (answers 0, 1, 2, or -1 for anything else).
const char* keyword_node_address(FarAddr kw);
int parse_auto_disable_enable(FarAddr kw);

// The instance device names: "KELGN2$", then "KELGN22$", "KELGN23$", ...
// name is NUL-terminated in a field of 9 bytes; dollar the position of the
// '$' in the base name. Answers false when no further name fits.
bool next_instance_name(char name[9], uint8_t dollar);

// Seconds from 1 January 1970 00:00 to 00:00 of the given date.
uint32_t date_to_seconds(uint16_t year, uint8_t month, uint8_t day);

// "Port=E000, IRQ=0B, ID=00:11:22:33:44:55\r\n"
size_t format_port_line(char* out, size_t size, uint16_t io, uint8_t irq, const uint8_t mac[6]);
// "Line Speed= 100M, FullDuplex Function=Enable \r\n\n" (field of 4 or 5)
size_t format_speed_line(char* out, size_t size, uint16_t mbps, uint8_t duplex, uint8_t field);
// "Error: The specified card with ID '001122334455' is absent or bound!\r\n"
size_t format_absent(char* out, size_t size, const uint8_t mac[6]);

}  // namespace kit::load
