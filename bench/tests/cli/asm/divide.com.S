#include "../../dos/asm/divide.com.S"
