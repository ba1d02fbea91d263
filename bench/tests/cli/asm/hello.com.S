#include "../../dos/asm/hello.com.S"
