#include "../../dos/asm/loop.com.S"
