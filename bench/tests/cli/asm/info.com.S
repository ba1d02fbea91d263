#include "../../dos/asm/info.com.S"
