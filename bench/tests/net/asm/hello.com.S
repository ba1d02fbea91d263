// A DOS program for two PCs on the wire: binds type 4258h, broadcasts a
// hello once a tick until it has heard another station's, sends one more so
// that a late starter hears it too, and exits with the last byte of the
// sender address it heard (9 when 36 ticks pass without one).
        .code16
        .intel_syntax noprefix
        .text
        .globl _start
_start:
        cld
        mov     bx, 0x60 * 4
scan:   xor     ax, ax
        mov     es, ax
        les     di, es:[bx]
        add     di, 3
        mov     si, offset sig
        mov     cx, 8
        repe cmpsb
        je      found
        add     bx, 4
        cmp     bx, 0x80 * 4
        jb      scan
        mov     ax, 0x4C08
        int     0x21
found:  xor     ax, ax
        mov     es, ax
        mov     ax, es:[bx]
        mov     [drv], ax
        mov     ax, es:[bx + 2]
        mov     [drv + 2], ax

        mov     ax, 0x0201              // access_type, class 1, any type
        mov     bx, 0xFFFF
        xor     dl, dl
        mov     si, offset frame + 12
        mov     cx, 2
        push    cs
        pop     es
        mov     di, offset receiver
        call    drv_call
        jc      fail
        mov     [handle], ax
        mov     ah, 6                   // get_address into the frame's source
        mov     bx, [handle]
        mov     di, offset frame + 6
        mov     cx, 6
        call    drv_call
        jc      fail

        xor     ax, ax
        mov     es, ax
        mov     ax, es:[0x46C]
        add     ax, 36
        mov     [deadline], ax
again:  call    send
        xor     ax, ax
        mov     es, ax
        mov     dx, es:[0x46C]          // wait up to a tick
wait:   cmp     byte ptr [got], 0
        jne     heard
        mov     ax, es:[0x46C]
        cmp     ax, [deadline]
        je      timeout
        cmp     ax, dx
        jne     again
        sti
        hlt
        jmp     wait
heard:  call    send
        mov     ah, 3                   // release_type
        mov     bx, [handle]
        call    drv_call
        mov     al, [buf + 11]
        mov     ah, 0x4C
        int     0x21
timeout:
        mov     ax, 0x4C09
        int     0x21
fail:   mov     ax, 0x4C07
        int     0x21

send:   mov     ah, 4
        mov     si, offset frame
        mov     cx, 60
        call    drv_call
        ret

drv_call:
        pushf
        call    dword ptr cs:[drv]
        ret

// First call: our buffer while nothing was heard yet; second call: heard.
receiver:
        cmp     ax, 0
        jne     1f
        xor     di, di
        mov     es, di
        cmp     byte ptr cs:[got], 0
        jne     2f
        push    cs
        pop     es
        mov     di, offset buf
        cmp     cx, 64
        jbe     2f
        xor     di, di
        mov     es, di
2:      retf
1:      mov     byte ptr cs:[got], 1
        retf

sig:    .ascii  "PKT DRVR"
drv:    .word   0, 0
handle: .word   0
deadline: .word 0
got:    .byte   0
frame:  .byte   0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF
        .byte   0, 0, 0, 0, 0, 0
        .byte   0x42, 0x58
        .ascii  "hello"
        .fill   41, 1, 0
buf:    .fill   64, 1, 0
