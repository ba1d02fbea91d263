// What each driver gives the framework's INIT (load_dos.cpp): its texts,
// keywords, and the load-time steps of its chip layer (vqgbnd_load.cpp,
// porvd_load.cpp). Everything here runs at load time only.
#pragma once
#include <stdint.h>

#include "framework/init.h"

namespace fw::load {

constexpr uint8_t kMaxFound = 17;

struct Found {
  uint8_t count;
  uint16_t ioBase[kMaxFound];
  uint8_t irq[kMaxFound];
  uint8_t subsys[kMaxFound];
  uint16_t pciAddr[kMaxFound];  // PCI BIOS device address
};

struct Texts {
  const char* installed;          // the installed line, CR LF included
  const char* failed;             // the failure line, CR LF included
  const char* failure[4];         // failure texts by code 1-4
  const char* noPciBios;
  uint16_t noPciBiosLength;       // characters of it printed
  const char* loading;            // printed before discovery (or null)
  const char* noAdapter;
  const char* several;            // "More than one ..." heading line
  const char* idComparing;        // printed before the ID comparison (or null)
  const char* busComparing;
  const char* warnId;
  const char* warnBus;
};

extern const Texts kTexts;
extern const init::Keyword kKeywords[];  // ends with a null name
extern const bool kSectionAlways;        // the instance walk runs at every INIT
extern const bool kRegisterStatusChecked;
extern const bool kPresenceCheck;        // CheckPresence on the chosen adapter

// Discovery through the PCI BIOS: fills f (count 0 when none).
void Discover(Found& f);
// Adapter i of f has the station address id (ETHERID / ADAPTERID).
bool AddressMatches(const Found& f, uint8_t i, const uint8_t id[6]);
// The device at bus/device (function 0) is one of ours: its resources.
bool BusDevice(uint8_t bus, uint8_t dev, uint16_t& ioBase, uint8_t& irq);
// The chosen adapter is there (0), else a failure code.
uint8_t CheckPresence();
// The settings go to the chip layer (station address override, medium).
void Apply(const init::Settings& s);
// Chip resources and media after registration's checks (0 or a failure
// code), and the lines printed on success.
uint8_t Resources();
// A load that fails after Resources gives them back.
void Release();
void PrintInstalled(bool params);
void PrintParameters();

// Load-time text to standard output (DOS function 02h).
void say(const char* s);

}  // namespace fw::load
