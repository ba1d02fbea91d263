#include "../../dos/asm/getkey.com.S"
