#include "../../dos/asm/mz.S"
