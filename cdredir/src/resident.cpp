// What VALMORE defines for the redirector's logic beside small.S: the BIOS
// tick count for the installer. The INT 2Fh
// entry and its handler (CdInt2FHandler) are in frame.S; the frame's
// register record is handed to the services as a Call.
#include <cdredir/cd.h>
#include <rt/frame.h>

#include "resident.h"

namespace cd {

static_assert(sizeof(State) == CD_STATE_BYTES);

// The device calls are made by small.S itself (cd_device_call); only the
// installer reads the tick count here.
RT_INIT uint32_t CdTicks() { return rt::far_read32(rt::FarPtr(0x40, 0x6C)); }

static_assert(offsetof(Call, flags) == offsetof(rt::Frame, flags) && offsetof(Call, es) == offsetof(rt::Frame, es) &&
              offsetof(Call, eax) == offsetof(rt::Frame, eax) && offsetof(Call, ds) == offsetof(rt::Frame, ds));
static_assert(offsetof(State, pass) == 0);

}  // namespace cd
