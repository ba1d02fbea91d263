#include "../../dos/asm/tstdrv.S"
