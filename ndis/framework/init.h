// The framework's load-time logic that needs no machine (portable, host
// tested): the DEVICE= line, the instance device name, the PROTOCOL.INI
// keywords of the driver's section and the choice among several adapters.
#pragma once
#include <stdint.h>

#include <common/faraddr.h>

namespace fw::init {

// The DEVICE= line (from the request header's offset 12h): the driver's
// path up to the first blank or tab, then blanks and tabs, at most one
// digit 2-9 (the instance number) and D or d. Answers 0, or 1 for any
// other character (a second digit included). params: a digit or D was
// given (PORVD prints its Parameters block then).
struct CommandLine {
  uint8_t instance = 1;
  bool params = false;
};
uint8_t ParseCommandLine(const char* line, CommandLine& out);

// The device name for an instance, 8 characters padded with blanks:
// base "$$" for instance 1, base digit "$" from 2 on (out[8] = 0). The
// DRIVERNAME looked for is that name up to and including its first "$".
void InstanceName(const char* base, uint8_t instance, char out[9]);
void DriverNameOf(const char* deviceName, char out[17]);

// PROTOCOL.INI keywords. A driver lists its keywords; the walk stops after
// one whose ends flag is set.
enum class Kw : uint8_t { Medium, NetAddress, TxFifo, EtherId, AdapterId, BusNo, DeviceNo };
struct Keyword {
  const char* name;  // upper case
  Kw kind;
  bool ends;         // no keyword behind it is read
};

struct Settings {
  uint8_t medium = 0;        // 0 automatic, 1 10 half, 2 10 full, 3 100 half, 4 100 full
  bool netGiven = false;     // NETADDRESS of 13 characters or more
  bool netValid = false;     // ... and its 12 characters are hexadecimal digits
  uint8_t netAddress[6] = {};
  bool idGiven = false;      // ETHERID / ADAPTERID
  char idText[80] = {};
  bool busGiven = false;
  uint8_t bus = 0, device = 0;
  uint32_t txFifo = 0;
};

// A keyword's value as the walk sees it.
struct Value {
  bool isString;
  uint32_t number;
  const char* text;  // NUL-terminated (strings)
};
// One keyword of the section: answers false when the walk ends here.
bool ApplyKeyword(const Keyword* list, const char* upperName, const Value& v, Settings& s);

// Hexadecimal text: 12 digits, blanks, tabs, CR and LF skipped, into 6
// bytes; any other character, or not 12 digits, answers false.
bool ParseEtherId(const char* text, uint8_t out[6]);
// Exactly 12 hexadecimal digits as three groups of four, high byte first.
bool ParseNetAddress(const char* text, uint8_t out[6]);

// Choosing among count adapters (count >= 2). addressMatches(i) compares
// adapter i with the ETHERID/ADAPTERID bytes; busDevice() looks at the
// configured bus and device and answers true (and the adapter's resources
// through the DOS side) when it is one of ours.
struct Choice {
  int index = -1;          // in the found table; -2: the bus/device choice
  bool warnId = false;     // print the ID warning block
  bool warnBus = false;    // print the BUSNO/DEVICENO block
  bool idCompared = false; // the ID comparison ran (its heading was printed)
  bool busCompared = false;
};
Choice ChooseAdapter(uint8_t count, uint8_t instance, const Settings& s, bool (*addressMatches)(void*, uint8_t, const uint8_t*),
                     bool (*busDevice)(void*, uint8_t, uint8_t), void* ctx);

// Right-aligned digits of v in radix so that the last digit lands at last.
void NumberToText(uint32_t v, uint8_t radix, char* last);

}  // namespace fw::init
