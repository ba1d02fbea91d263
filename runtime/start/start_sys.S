// Start-up of a device driver (.SYS, .DOS): one segment, the device header
// at offset 0, CS = DS = ES = SS while our code runs.
//
// The header (section .devhdr) comes from the build (DEVICE_NAME and
// DEVICE_ATTR of dos_program) or from the program itself; its strategy and
// interrupt fields point at __dev_strategy and __dev_interrupt here.
//
// __dev_strategy keeps the request pointer (ES:BX); it is 8086 code, since
// DOS calls it before the interrupt routine has checked the processor.
// __dev_interrupt
//   - on the first call (INIT) checks for an 80386 with 8086-safe code; on
//     an older CPU it prints a message and answers 810Ch (error, done,
//     general failure) with the break address at its own start and no units,
//     so that nothing stays resident;
//   - then enters through the runtime's device-interrupt frame (rt/frame.inc:
//     every register saved, DS = ES = SS = CS, the driver's stack .stack,
//     which INIT's clearing of .bss leaves alone) and dispatches:
//   - INIT: clears .bss, (with load-time segments) turns the gates' far
//     pointers into segments, runs the static constructors, sets the break
//     address to CS:__break (the first byte of the initialisation part),
//     keeps the end of available memory that DOS passed in _rt_dev_memend,
//     and calls
//         extern "C" uint16_t dev_init(uint32_t req)
//     which may move the break address in the request. An error status (bit
//     15) makes the break address CS:0000 and the unit count 0;
//   - any other request calls
//         extern "C" uint16_t dev_request(uint32_t req)
//   - req is the request's far address, segment in the high half; the
//     returned status word gets the done bit (0100h) added and goes into
//     the request.
#undef i386
#include "cpu386.inc"
#include "gatefar.inc"
#include <rt/frame.inc>

        .code16
        .section .start.i8086, "ax"
        .arch i8086
        .globl  __dev_strategy, __dev_interrupt
__dev_strategy:
        mov     %bx, %cs:_rt_dev_req
        mov     %es, %cs:_rt_dev_req+2
        lret

__dev_interrupt:
        cmpb    $0, %cs:_rt_dev_cpu_ok
        jne     .Lframe
        push    %ax
        CHECK_386 .Lno386
        pop     %ax
        movb    $1, %cs:_rt_dev_cpu_ok
.Lframe:
        jmp     _rt_dev_interrupt386
.Lno386:
        push    %dx
        push    %bx
        push    %ds
        push    %es
        push    %cs
        pop     %ds
        mov     $_rt_msg386, %dx
        mov     $0x09, %ah
        int     $0x21
        les     _rt_dev_req, %bx
        movw    $0x810c, %es:3(%bx)     // error, done, general failure
        movb    $0, %es:0x0d(%bx)       // no units
        movw    $0, %es:0x0e(%bx)       // break address = our own start
        mov     %cs, %es:0x10(%bx)
        pop     %es
        pop     %ds
        pop     %bx
        pop     %dx
        pop     %ax
        lret

        .section .start, "ax"
        .arch i386
        RT_DEV_INTERRUPT _rt_dev_interrupt386, _rt_dev_dispatch, stack=_rt_dev_stack

// The frame's handler: EAX = rt::Frame* (unused), on our stack.
_rt_dev_dispatch:
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        movl    _rt_dev_req, %esi       // kept across the call (callee-saved)
        call    .Lreq                   // FS:BX = the request
        cmpb    $0, %fs:2(%bx)
        jne     .Lrequest
        movl    %fs:0x0e(%bx), %eax
        movl    %eax, _rt_dev_memend
        movw    $__break, %fs:0x0e(%bx)
        mov     %cs, %fs:0x10(%bx)
        CLEAR_BSS
#ifdef RT_SYS_SEGMENTS
        // The gates' far pointers hold paragraph offsets from the load
        // segment: make them segments (INIT runs once).
        GATE_FARPTRS
#endif
        CALL_CTORS                      // uses SI
        movl    _rt_dev_req, %esi
        movl    %esi, %eax
        calll   dev_init
        call    .Lstatus
        testb   $0x80, %ah
        jz      .Ldone
        movb    $0, %fs:0x0d(%bx)       // failed: no units, keep nothing
        movw    $0, %fs:0x0e(%bx)
        mov     %cs, %fs:0x10(%bx)
        jmp     .Ldone
.Lrequest:
        movl    %esi, %eax
        calll   dev_request
        call    .Lstatus
.Ldone:
        popl    %edi
        popl    %esi
        popl    %ebx
        retl

// Writes AX | 0100h into the request's status; leaves FS:BX on the request.
.Lstatus:
        or      $0x0100, %ax
        call    .Lreq
        mov     %ax, %fs:3(%bx)
        ret
// FS:BX = the request (ESI).
.Lreq:
        movl    %esi, %ebx
        shrl    $16, %ebx
        mov     %bx, %fs
        mov     %si, %bx
        ret

        .section .rodata.rtstart, "a"
_rt_msg386:
        .ascii  "This driver needs an 80386 or later processor.\r\n$"

        // The frame's state is initialised data: INIT clears .bss while the
        // frame is running. The stack control words follow RT_STACK's layout:
        // next top, lowest top (one level: the whole .stack), entries refused.
        .section .data.rtstart, "aw"
        .globl  _rt_dev_req, _rt_dev_memend, _rt_dev_stack
        .balign 4
_rt_dev_req:
        .long   0
_rt_dev_memend:
        .long   0
_rt_dev_stack:
        .word   __stack_top
        .word   __stack_top
        .word   0
        .set    _rt_dev_stack_slice, __stack_slice
_rt_dev_cpu_ok:
        .byte   0

        CXA_ATEXIT

        .section .note.GNU-stack, "", @progbits
