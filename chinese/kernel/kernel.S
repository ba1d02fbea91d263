// The resident kernel image: the configuration fields at their fixed
// offsets, the nine interrupt front ends and the kernel's service
// interface (INT 10h AH=DBh), with unload.
//
// This image carries the installed check, the display state, the mode
// records, the directories, the glyph service and unload; the other front
// ends pass every call on to the vector they found. Every address is an
// offset in the kernel's own segment (CS); the image holds no segment value.
#include "layout.inc"

        .code16
        .text
#include "front.inc"

        .org    K_CODE_START
// ---- front ends that pass every call on ----
int08:  ljmp    *%cs:old08
int09:  ljmp    *%cs:old09
int21:  ljmp    *%cs:old21
int33:  ljmp    *%cs:old33

int16:
        cmp     $0xDB11, %ax            // input-method registration
        je      1f
        cmp     $0xDB17, %ax            // prompt-line redraw
        je      2f
        cmp     $0x2100, %ax            // the emulated SPDOS version: set
        je      3f
        cmp     $0x2102, %ax            // ... and read
        je      4f
        ljmp    *%cs:old16
1:      mov     $0xFFFF, %ax
2:      iret
3:      mov     %dh, %cs:K_SETTINGS + KS_SPDOS_MAJOR
        mov     %dl, %cs:K_SETTINGS + KS_SPDOS_MINOR
        iret
4:      mov     %cs:K_SETTINGS + KS_SPDOS_MAJOR, %dh
        mov     %cs:K_SETTINGS + KS_SPDOS_MINOR, %dl
        iret

int2f:
        cmp     $0xC7F0, %ax
        je      1f
        cmp     $0xC7F3, %ax
        je      2f
        ljmp    *%cs:old2f
1:      mov     $0xC7F3, %ax
        iret
2:      push    %cs
        pop     %es
        mov     $iret_here, %bx
iret_here:
        iret

int18:
        cmp     $0x20, %ah
        je      int10
        cmp     $0x23, %ah
        je      int16
        cmp     $0x24, %ah
        je      int16
        cmp     $0x28, %ah
        je      int16
        cmp     $0x2A, %ah
        je      int16
        mov     $0x8102, %ax
        iret

// INT 7Fh: the glyph of DX at kernel segment:0000; DX = kernel segment.
int7f:
        push    %ax
        push    %bx
        push    %es
        push    %cs
        pop     %es
        xor     %bx, %bx
        test    %dh, %dh
        jz      1f
        mov     $0x0003, %ax
        lcall   *%cs:K_FONT16_ENTRY
        jmp     2f
1:      call    ascii_glyph
2:      pop     %es
        pop     %bx
        pop     %ax
        mov     %cs, %dx
        iret

// ES:BX <- the 16 rows of the one-byte character DL from the display
// driver's ROM font (far pointer at driver offset 2Ch).
ascii_glyph:
        push    %cx
        push    %si
        push    %di
        push    %ds
        mov     %bx, %di
        mov     %cs:K_SETTINGS + KS_DISPLAY_ENTRY + 2, %ax
        test    %ax, %ax
        jz      3f
        mov     %ax, %ds
        lds     0x2C, %si
        xor     %ax, %ax
        mov     %dl, %al
        shl     $4, %ax
        add     %ax, %si
        mov     $16, %cx
        cld
        rep movsb
3:      pop     %ds
        pop     %di
        pop     %si
        pop     %cx
        ret

// ---- INT 10h ----
int10:
        cmp     $0xDB, %ah
        je      api
        cmp     $0xFF, %ah
        je      api_ff
pass10: ljmp    *%cs:old10
api_ff: cmp     $0x03, %al
        jne     pass10
        mov     %cs:display_state, %al
        iret

api:
        sti
        cld
        cmp     $0x10, %al
        je      f_installed
        cmp     $0x13, %al
        je      f_unload
        cmp     $0x17, %al
        je      f_prog_dir
        cmp     $0x18, %al
        je      f_display
        cmp     $0x42, %al
        je      f_display
        cmp     $0x1E, %al
        je      f_modes
        cmp     $0x1F, %al
        je      f_work_dir
        cmp     $0x10, %al
        jb      f_driver
        cmp     $0x2F, %al
        jbe     no_op
        cmp     $0x40, %al
        jb      unknown
        cmp     $0x62, %al
        jbe     no_op
unknown:
        mov     $0x8080, %ax
        iret

// DB00h-DB0Fh: display-driver functions 14h-23h while the Chinese display
// is on, their registers returned.
f_driver:
        cmpb    $1, %cs:display_state
        jne     unknown
        cmpw    $0, %cs:K_SETTINGS + KS_DISPLAY_ENTRY + 2
        je      unknown
        add     $0x14, %al
        xor     %ah, %ah
        lcall   *%cs:K_SETTINGS + KS_DISPLAY_ENTRY
        iret
no_op:
        xor     %ax, %ax
        iret

f_installed:
        mov     $0xFFFF, %ax
        mov     $0x0301, %dx
        mov     %cs:K_DISPLAY_KIND, %bh
        mov     %cs:K_KIND2, %bl
        iret

// DL=0 on, 1 off, 2 query; DL back = the state XOR 1.
f_display:
        cmp     $2, %dl
        ja      no_op
        je      1f
        mov     %dl, %al
        xor     $1, %al
        mov     %al, %cs:display_state
1:      mov     %cs:display_state, %dl
        xor     $1, %dl
        mov     $0xFFFF, %ax
        iret

// Mode records: DH=0 driver function 02h, DH=1 function 03h; AX = NOT result.
f_modes:
        cmp     $0, %dh
        je      1f
        cmp     $1, %dh
        jne     no_op
        mov     $0x0003, %ax
        jmp     2f
1:      mov     $0x0002, %ax
2:      cmpw    $0, %cs:K_SETTINGS + KS_DISPLAY_ENTRY + 2
        je      no_op
        lcall   *%cs:K_SETTINGS + KS_DISPLAY_ENTRY
        not     %ax
        iret

f_prog_dir:
        push    %si
        mov     $K_PROG_DIR, %si
        call    copy_dir
        pop     %si
        iret
f_work_dir:
        push    %si
        mov     $K_WORK_DIR, %si
        call    copy_dir
        pop     %si
        mov     %cs:K_DIRS_DIFFER, %dl
        iret
// CS:SI -> ES:DI up to and with the NUL; DI left at the NUL.
copy_dir:
1:      mov     %cs:(%si), %al
        mov     %al, %es:(%di)
        test    %al, %al
        jz      2f
        inc     %si
        inc     %di
        jmp     1b
2:      mov     $0xFFFF, %ax
        ret

// ---- unload ----
f_unload:
        cmpb    $0x18, %cs:K_IN_WINDOWS
        je      1f
        mov     $0x1600, %ax
        pushf
        lcall   *%cs:old2f
        test    $0x7F, %al
        jz      1f
        iret                            // Windows enhanced mode runs: refused
1:      push    %bx
        push    %cx
        push    %dx
        push    %si
        push    %di
        push    %ds
        push    %es
        // Refused while another program has hooked one of the vectors after us.
        xor     %ax, %ax
        mov     %ax, %ds
        xor     %si, %si
2:      xor     %bx, %bx
        mov     %cs:K_HOOK_VECTORS(%si), %bl
        shl     $2, %bx
        mov     %si, %di
        shl     $1, %di
        mov     %cs:K_HOOK_HANDLERS(%di), %ax
        cmp     %ax, (%bx)
        jne     refused
        mov     %cs, %ax
        cmp     %ax, 2(%bx)
        jne     refused
        inc     %si
        cmp     $9, %si
        jb      2b
        // The display driver first, then the vectors, then the font drivers.
        cmpw    $0, %cs:K_SETTINGS + KS_DISPLAY_ENTRY + 2
        je      3f
        mov     $0x0101, %ax
        lcall   *%cs:K_SETTINGS + KS_DISPLAY_ENTRY
3:      xor     %ax, %ax
        mov     %ax, %ds
        xor     %si, %si
        cli
4:      xor     %bx, %bx
        mov     %cs:K_HOOK_VECTORS(%si), %bl
        shl     $2, %bx
        mov     %si, %di
        shl     $2, %di
        mov     %cs:K_HOOK_SAVED(%di), %ax
        mov     %ax, (%bx)
        mov     %cs:K_HOOK_SAVED+2(%di), %ax
        mov     %ax, 2(%bx)
        inc     %si
        cmp     $9, %si
        jb      4b
        sti
        cmpb    $0x18, %cs:K_FONT24_PRESENT
        jne     5f
        mov     $0x0101, %ax
        lcall   *%cs:K_FONT24_ENTRY
5:      cmpb    $0x18, %cs:K_FONT16_PRESENT
        jne     6f
        mov     $0x0101, %ax
        lcall   *%cs:K_FONT16_ENTRY
6:      cmpb    $0, %cs:K_XMS_PRESENT
        je      7f
        mov     %cs:K_XMS_HANDLE, %dx
        test    %dx, %dx
        jz      7f
        mov     $0x0D, %ah              // the mapping block is locked
        lcall   *%cs:K_XMS_ENTRY
        mov     %cs:K_XMS_HANDLE, %dx
        mov     $0x0A, %ah
        lcall   *%cs:K_XMS_ENTRY
7:      // The memory blocks: the upper block by its provider, then the low one.
        mov     %cs:K_UMB_SEG, %dx
        test    %dx, %dx
        jz      9f
        cmpb    $2, %cs:K_UMB_PROVIDER
        jne     8f
        mov     $0x11, %ah
        lcall   *%cs:K_XMS_ENTRY
        jmp     9f
8:      mov     %dx, %es
        mov     $0x49, %ah
        pushf
        lcall   *%cs:old21
9:      mov     %cs:K_LOW_PSP, %dx
        test    %dx, %dx
        jz      10f
        mov     %dx, %es
        mov     $0x49, %ah
        pushf
        lcall   *%cs:old21
10:     mov     $0xFFFF, %ax
        jmp     11f
refused:
        xor     %ax, %ax
11:     pop     %es
        pop     %ds
        pop     %di
        pop     %si
        pop     %dx
        pop     %cx
        pop     %bx
        iret

display_state:
        .byte   0

// What the loader keeps: everything up to kernel_keep_end when message
// translation is off, up to kernel_no_old_dos_end on DOS 5 and later (the
// translation code before it, the patterns for older DOS versions behind
// it). This kernel has neither piece of code yet: all three are its end.
        .globl  kernel_keep_end, kernel_no_old_dos_end
kernel_keep_end:
kernel_no_old_dos_end:
kernel_end:
