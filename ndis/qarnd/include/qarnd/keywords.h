// The driver's PROTOCOL.INI settings: the generic keywords of the upper
// edge, the driver keywords that select and configure the adapter, and the
// topology choice. Pure code over a keyword source, so that the host feeds
// it hand-made sections and the driver the protocol manager's image
// (ini_source.h). Problems are warnings through the Config's message
// callback; the default then stays.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace qarnd {

enum : uint8_t { VAL_NONE = 0, VAL_NUMBER = 1, VAL_STRING = 2 };

// One keyword line with its first value.
struct Keyword {
  char name[17];     // upper case as the protocol manager stores it
  uint8_t type;      // VAL_NONE when the line has no value
  uint32_t number;   // VAL_NUMBER
  char str[48];      // VAL_STRING: the first 47 characters, NUL-terminated
  uint16_t len;      // VAL_STRING: the full length of the string
};

// The keywords of one section, by position (0-based); false past the end.
struct KeywordSource {
  void* self;
  bool (*at)(void* self, unsigned index, Keyword* out);
};

enum : uint8_t { EMULATE_NONE = 0, EMULATE_ETHERNET = 1, EMULATE_TOKENRING = 2 };

struct Settings {
  uint8_t ndis_minor = 1;             // 2.0.1 or 2.0.2
  uint16_t fix = 0;
  bool feedback = false;
  uint16_t ring_mask = 0xFFFF;
  bool ring_mask_given = false;
  bool srcrtg_remove = false;
  bool banyan = false;
  uint8_t emulate = EMULATE_NONE;
  uint16_t max_frame = 1514;
  bool have_netaddr = false;
  uint8_t netaddr[6] = {};
  uint16_t bus = 0xFF, dev = 0xFF;    // read as given; adapter selection checks them
  bool bus_given = false, dev_given = false;
  uint16_t rx_bufs = 2, tx_bufs = 2;  // read as given; adapter selection checks them
  char port = 'L';
  char contype[9] = {};
  bool link_search = false;
  const char* mac_type = "";
};

// Message numbers this code reports.
enum : uint8_t {
  MSG_UNKNOWN_KEYWORD = 4,
  MSG_REPEATED = 5,
  MSG_ILLEGAL_VALUE = 6,
  MSG_ADDRESS_FORMAT = 7,
  MSG_MULTICAST_ADDRESS = 9,
  MSG_FEEDBACK = 13,
  MSG_SRCRTG = 27,
};

using MessageFn = void (*)(void* ctx, unsigned number, const char* arg);

constexpr unsigned kGenericKeywords = 10;

struct Config {
  Settings s;
  bool seen[kGenericKeywords] = {};
  MessageFn say = nullptr;
  void* ctx = nullptr;
  void message(unsigned n, const char* arg) {
    if (say) say(ctx, n, arg);
  }
};

// NDISREVISION (read before everything else).
void cfg_revision(Config& c, const Keyword& k);
// One keyword of the section: a generic one runs its handler; any other
// becomes "KEYWORD value" for parse_driver_keyword; message 4 when neither
// knows it.
void cfg_keyword(Config& c, const Keyword& k);
// Matches text ("KEYWORD value") against the driver keywords and applies
// it; false when no driver keyword matches.
bool parse_driver_keyword(Settings& s, const char* text);
void apply_driver_option(Settings& s, uint8_t option, const char* value);
// The topology choice: Ethernet only, so the MAC type is "DIX+802.3".
void decide_topology(Config& c);
// NDISREVISION first, then every keyword in order, then the topology.
void cfg_process(Config& c, const KeywordSource& src);

}  // namespace qarnd
