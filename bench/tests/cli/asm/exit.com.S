#include "../../dos/asm/exit.com.S"
