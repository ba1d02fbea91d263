// The resident kernel image: the configuration fields at their fixed
// offsets, then the nine interrupt front ends. Each front end is an entry
// frame (rt/frame.inc): every register saved, DS = ES = CS, a private stack
// that an entry nested inside the kernel keeps using, and the handler in
// the C++ sources. Every address is an offset in the kernel's own segment
// (CS); the image holds no segment value, so it runs wherever the loader
// puts it.
#define KERNEL_FAR_ENTRIES
#include "layout.inc"
#include <rt/frame.inc>

        .code16
        .section .front, "ax"
        .globl  kernel_front
kernel_front:
#include "front.inc"

        .org    K_CODE_START
// ---- the nine front ends ----
// A stack level holds the frame's record, the deepest service (mode set
// and drawing through the display driver, which calls the BIOS on it) and
// room for other programs' interrupts. Three levels: an entry from outside
// may arrive on a stack of its own while an earlier one still runs (INT 16h
// inside a DOS read that another program's hook made, a timer handler that
// switches stacks).
        RT_STACK kstack, 1536, 3
        RT_ISR  int08, TimerHook, stack=kstack
        RT_ISR  int09, KeyboardHook, chain=old09, stack=kstack
        RT_ISR  int10, VideoHook, stack=kstack
        RT_ISR  int16, KeyServiceHook, chain=old16, stack=kstack
        RT_ISR  int21, DosHook, chain=old21, stack=kstack
        RT_ISR  int2f, MultiplexHook, chain=old2f, stack=kstack
        RT_ISR  int33, MouseHook, chain=old33, stack=kstack
        RT_ISR  int18, CompatHook, stack=kstack
        RT_ISR  int7f, GlyphService, stack=kstack

// ---- far routines handed to others ----
// The built-in input method (registered by the loader), the kernel's
// routine in the mouse driver, the text-window mapping of the display
// drivers and the Windows device's callback.
        .globl  ime_entry, mouse_event_entry, map_window_entry, vxd_callback_entry
        RT_UPCALL ime_entry, ZoneMethod, stack=kstack
        RT_UPCALL mouse_event_entry, MouseEvent, stack=kstack
        RT_UPCALL map_window_entry, MapTextWindowEntry, stack=kstack
        RT_UPCALL vxd_callback_entry, VxdCallback, stack=kstack

// INT 2Fh AX=C7F3h answers a far pointer to this instruction; INT 16h
// AH=2Ah one to the RETF for a method id nobody registered.
        .globl  iret_here, retf_here
iret_here:
        iret
retf_here:
        lret
        .section .note.GNU-stack, "", @progbits
