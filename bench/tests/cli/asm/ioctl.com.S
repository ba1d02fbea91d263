#include "../../dos/asm/ioctl.com.S"
