// VALMORE's entry frames: the INT 2Fh handler (the vector points here, at
// the start of the program's code), and for the installer the presence
// check with its pushed word and the uninstall call with its continuation.
#include <rt/frame.inc>
#include <rt/regcall.inc>

        .text
// The INT 2Fh entry: a frame of VALMORE's own, smaller than the general
// RT_ISR because it needs only this: anything but AH=11h and AH=15h, and
// every call that arrives while one is being served (DOS or a driver
// calling INT 2Fh from inside our work), goes at once to the previous
// handler with registers, stack and FLAGS as they came. Any other call
// runs CdInt2FHandler on our stack (one level: the re-entry count admits
// one call at a time) with EAX = an rt::Frame record whose caller frame is
// the IRET image; 0 back: the record's registers and FLAGS go back to the
// caller (IRET); else the call goes on to the previous handler with the
// record's registers (left as they came) and the FLAGS it came with.
        .globl  cd_int2f
        .type   cd_int2f, @function
cd_int2f:
        pushfw
        cmpb    $0x11, %ah
        je      1f
        cmpb    $0x15, %ah
        jne     9f
1:      cmpb    $0, %cs:_ZN2cd7reentryE
        jne     9f
        incb    %cs:_ZN2cd7reentryE
        popw    %cs:cd_entry_flags
        movw    %ss, %cs:cd_caller_ss
        movl    %esp, %cs:cd_caller_esp
        pushw   %cs                     // tiny model: SS = CS; POP SS holds
        popw    %ss                     // interrupts off for the next instruction
        movl    $cd_stack_area + cd_stack_slice, %esp
        pushw   $0                      // switched
        pushw   %cs:cd_caller_ss
        pushl   %cs:cd_caller_esp
        pushw   %gs
        pushw   %fs
        pushw   $0                      // ret_off: the IRET image is at the caller's SP
        pushw   $0                      // flags, from the IRET image below
        pushw   %ds
        pushw   %es
        pushal
        movw    %cs, %ax
        movw    %ax, %ds
        movw    %ax, %es
        movw    %cs:cd_caller_ss, %fs
        movzwl  %cs:cd_caller_esp, %ebx
        movw    %fs:4(%ebx), %ax
        movw    %ax, RT_F_FLAGS(%esp)
        cld
        movl    %esp, %eax
        call    CdInt2FHandler
        cli
        movw    %ax, RT_F_SWITCHED(%esp)   // the answer, read after the registers are back
        testl   %eax, %eax
        jnz     2f
        movw    RT_F_FLAGS(%esp), %dx      // handled: the record's FLAGS into the IRET image
        movw    RT_F_CALLER_SS(%esp), %fs
        movzwl  RT_F_CALLER_ESP(%esp), %ebx
        movw    %dx, %fs:4(%ebx)
2:      popal
        popw    %es
        popw    %ds
        leal    4(%esp), %esp           // flags and ret_off, dropped
        popw    %fs
        popw    %gs
        decb    %cs:_ZN2cd7reentryE
        cmpw    $0, 6(%esp)             // the answer
        lssl    (%esp), %esp            // the caller's stack
        jnz     8f
        iret
8:      pushw   %cs:cd_entry_flags
9:      popfw
        ljmpw   *%cs:cd_old_2f
        .size   cd_int2f, . - cd_int2f

// int CdInt2FHandler(rt::Frame* f): only AH=11h and AH=15h outside our own
// work reach here. AX=1100h: the presence answer AL=FFh, and the word the
// caller pushed right before the INT (above the IRET image) turned from
// DADAh into ADADh. AX=1104h with BX=DADAh: the private uninstall call
// (refused, the call simply returning, while another program has hooked
// INT 2Fh after us): the CDS entries go back to DOS, and DOS ends this copy
// and continues at the caller's DS:DX with the caller's PSP (CX) as
// parent. Anything else runs cd_dispatch (cd::CdDispatch in small.S),
// interrupts enabled; a call that is not ours is left as it came and
// handed on (1 back). This and the routines below that the resident code
// calls are entered with a near CALL, as small.S's.
        .globl  CdInt2FHandler
CdInt2FHandler:
        pushl   %ebx
        movw    %ax, %bx                // BX: the frame
        movw    RT_F_EAX(%bx), %ax
        cmpw    $0x1100, %ax
        jne     2f
        pushw   %si
        movw    RT_F_CALLER_SS(%bx), %fs
        movw    RT_F_CALLER_ESP(%bx), %si
        addw    RT_F_RETOFF(%bx), %si
        cmpw    $0xDADA, %fs:6(%si)
        jne     1f
        movw    $0xADAD, %fs:6(%si)
1:      popw    %si
        movw    $0x00FF, RT_F_EAX(%bx)
        jmp     8f
2:      cmpw    $0x1104, %ax
        jne     5f
        cmpw    $0xDADA, RT_F_EBX(%bx)
        jne     7f
        call    cd_vector_ours
        testw   %ax, %ax
        jz      8f
        calll   _ZN2cd15CdReleaseDrivesEv
        movw    RT_F_ECX(%bx), %ax      // tiny model: DS = the PSP
        movw    %ax, 0x16               // parent
        movw    RT_F_EDX(%bx), %ax
        movw    %ax, 0x0A               // where DOS continues: DS:DX
        movw    RT_F_DS(%bx), %ax
        movw    %ax, 0x0C
        movw    %cs, %ax
        call    cd_unload_exit
5:      sti
        movzwl  %bx, %eax
        call    cd_dispatch
        movzbl  _ZN2cd1gE, %eax         // g.pass
        jmp     9f
7:      xorl    %eax, %eax
        incw    %ax
        jmp     9f
8:      xorl    %eax, %eax
9:      popl    %ebx
        ret

        .globl  cd_stack_area, cd_stack_slice
        .set    cd_stack_slice, (CD_STACK_BYTES + 3) & ~3
        .pushsection .bss.cd_stack_area, "aw", @nobits
        .balign 4
cd_stack_area:
        .skip   cd_stack_slice
        .popsection

// void cd_device_call(uint32_t strategy, uint32_t interrupt, uint32_t req)
// (EAX, EDX, ECX; segment in the high halves): far-calls a CD-ROM driver's
// strategy and then its interrupt entry with ES:BX = the request. Drivers
// may change any register: all are put back.
        .globl  cd_device_call
cd_device_call:
        pushal
        pushw   %ds
        pushw   %es
        pushw   %fs
        pushw   %gs
        movl    %eax, %cs:cd_entry
        movl    %edx, %cs:cd_entry+4
        pushl   %ecx
        movw    %cx, %bx
        shrl    $16, %ecx
        movw    %cx, %es
        lcallw  *%cs:cd_entry
        popl    %ecx
        movw    %cx, %bx
        shrl    $16, %ecx
        movw    %cx, %es
        lcallw  *%cs:cd_entry+4
        popw    %gs
        popw    %fs
        popw    %es
        popw    %ds
        popal
        cld
        ret

// int cd_vector_ours(void): 1 while INT 2Fh points at cd_int2f.
        .globl  cd_vector_ours
cd_vector_ours:
        pushw   %es
        pushl   %ebx
        movw    $0x352F, %ax
        int     $0x21
        movw    %es, %dx
        xorl    %eax, %eax
        cmpw    $cd_int2f, %bx
        jne     1f
        movw    %cs, %bx
        cmpw    %bx, %dx
        jne     1f
        incw    %ax
1:      popl    %ebx
        popw    %es
        ret

// void cd_unload_exit(uint16_t psp): PSP = psp, INT 2Fh back to the
// handler before us, end of this copy (AX=4C00h).
        .globl  cd_unload_exit
cd_unload_exit:
        movw    %ax, %bx
        movb    $0x50, %ah
        int     $0x21
        ldsw    %cs:cd_old_2f, %dx
        movw    $0x252F, %ax
        int     $0x21
        movw    $0x4C00, %ax
        int     $0x21

// void cd_settle(void* to, const void* from, uint16_t n, uint16_t paras):
// the staged drive records go down to the per-drive area (forward: the
// area lies below them, over the installer), INT 2Fh to cd_int2f, and DOS
// keeps `paras` paragraphs (AX=3100h). Runs from the resident code
// because the copy overwrites the installer.
        .globl  cd_settle
cd_settle:
        movw    4(%esp), %bx
        movw    %ax, %di
        movw    %dx, %si
        cld
        rep movsb
        movw    $cd_int2f, %dx
        movw    $0x252F, %ax
        int     $0x21
        movw    %bx, %dx
        movw    $0x3100, %ax
        int     $0x21

// The resident variables lie in the PSP from 5Ch on (the FCB areas and
// the command tail, which the start code has copied before the program
// runs): they take no room behind the code. The installer clears them
// (cd_clear_psp_vars) before it uses any.
        .globl  _ZN2cd1gE, cd_old_2f, _ZN2cd7reentryE, cd_psp_vars, cd_psp_vars_end
        .set    cd_psp_vars, 0x5C
        .set    _ZN2cd1gE, cd_psp_vars                  // cd::State cd::g
        .set    cd_old_2f, _ZN2cd1gE + CD_STATE_BYTES   // the INT 2Fh handler before ours
        .set    cd_entry, cd_old_2f + 4                 // strategy, interrupt of the call in progress
        .set    _ZN2cd7reentryE, cd_entry + 8           // calls being served
        .set    cd_entry_flags, _ZN2cd7reentryE + 1     // FLAGS at entry, for a call handed on
        .set    cd_caller_ss, cd_entry_flags + 2        // the caller's stack while ours is in use
        .set    cd_caller_esp, cd_caller_ss + 2
        .set    cd_psp_vars_end, cd_caller_esp + 4
        .if     cd_psp_vars_end > 0x100
        .error  "the resident variables outgrow the PSP"
        .endif
// From the end of the variables to the end of the start code (which has
// run by then), the installer may place the drive records.
        .globl  cd_spare
        .set    cd_spare, (cd_psp_vars_end + 3) & ~3

        RT_INIT_TEXT
// void cd_int21(rt::Regs* r): INT 21h with the record's registers, the
// results (and FLAGS) stored back into it.
        .globl  cd_int21
cd_int21:
        movl    %eax, %edx
        movl    $cd_int21_stub, %eax
        RT_LOAD_REGS
        calll   *(%esp)
        RT_STORE_REGS
cd_int21_stub:
        int     $0x21
        retl

// int cd_presence(void): INT 2Fh AX=1100h with DADAh pushed; 1 when AL=FFh
// comes back and the pushed word reads ADADh.
        .globl  cd_presence
cd_presence:
        pushl   %ebx
        pushw   $0xDADA
        movw    $0x1100, %ax
        int     $0x2F
        popw    %bx
        cmpb    $0xFF, %al
        jne     1f
        cmpw    $0xADAD, %bx
        jne     1f
        movl    $1, %eax
        popl    %ebx
        retl
1:      xorl    %eax, %eax
        popl    %ebx
        retl

// int cd_uninstall_call(uint16_t psp): INT 2Fh AX=1104h, BX=DADAh, CX=psp,
// DS:DX = cd_unload_done. A resident copy ends itself and DOS resumes at
// cd_unload_done, which takes our stack back and answers 1; when the call
// simply returns, nothing was removed: 0.
        .globl  cd_uninstall_call
cd_uninstall_call:
        pushal
        pushw   %ds
        pushw   %es
        pushw   %fs
        pushw   %gs
        movl    %esp, cd_saved_esp
        movw    %ss, cd_saved_ss
        movw    %ax, %cx
        movw    $0x1104, %ax
        movw    $0xDADA, %bx
        movw    $cd_unload_done, %dx
        int     $0x2F
        popw    %gs
        popw    %fs
        popw    %es
        popw    %ds
        popal
        xorl    %eax, %eax
        retl
cd_unload_done:
        cli
        movw    %cs, %ax                // tiny model: CS = DS = SS
        movw    %ax, %ds
        movw    cd_saved_ss, %ss
        movl    cd_saved_esp, %esp
        sti
        popw    %gs
        popw    %fs
        popw    %es
        popw    %ds
        popal
        movl    $1, %eax
        retl

        RT_INIT_DATA
        .balign 4
cd_saved_esp:   .long   0
cd_saved_ss:    .word   0
