// A packet-driver client for the network tests. Linked at 0 and loaded at
// 1000:0000 with CS = DS = ES = SS = 1000h, SP = FFFEh. It finds the driver
// on vectors 60h-7Fh by its signature, calls driver_info, access_type (with
// the type template from the parameters and `receiver` as the upcall) and
// get_address, sends the frames the host put in its frame table, then waits
// with interrupts enabled until the receiver has been offered the expected
// number of frames, releases its handle and exits through port F4h
// (0 = fine, otherwise the step that failed).
//
// The receiver logs every upcall (AX, BX, CX, DS, SS, FLAGS, SI, SP) and hands
// out 600h-byte slots in segment 2000h, or 0:0 in drop mode.
        .code16
        .intel_syntax noprefix

#define P_MODE      0xE000  // bit 0: the receiver drops every frame
#define P_EXPECT    0xE002  // first upcalls to wait for
#define P_SEND      0xE004  // frames to send from FRAMES
#define P_TLEN      0xE006  // type template length
#define P_TEMPLATE  0xE008  // type template (8 bytes)
#define DRV         0xE020  // far address of the driver's handler
#define HANDLE      0xE024
#define FIRSTS      0xE026  // first upcalls (AX=0)
#define DONE        0xE028  // second upcalls (AX=1)
#define ALLOC       0xE02A  // slots handed out
#define LOGN        0xE02C  // upcalls logged
#define SENDERR     0xE02E  // send_pkt calls that failed
#define INFO        0xE100  // driver_info: BX, CX, DX, AX, SI, DS
#define MAC         0xE110  // get_address
#define LOG         0xE200  // 16 bytes an upcall
#define MAXLOG      200
#define FRAMES      0x1000  // word length, then the bytes, one frame after another
#define RXSEG       0x2000
#define SLOT        0x600
#define MAXSLOT     40

#define EXIT(code) mov al, code; out 0xF4, al

        .text
        .globl _start
_start:
        mov     ax, cs
        mov     ds, ax
        cld
        // Find the driver: "PKT DRVR" at offset 3 of a handler on 60h-7Fh.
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
        EXIT(1)
found:  xor     ax, ax
        mov     es, ax
        mov     ax, es:[bx]
        mov     [DRV], ax
        mov     ax, es:[bx + 2]
        mov     [DRV + 2], ax

        mov     ax, 0x01FF              // driver_info
        xor     bx, bx
        call    drv
        jnc     1f
        EXIT(2)
1:      mov     cs:[INFO], bx
        mov     cs:[INFO + 2], cx
        mov     cs:[INFO + 4], dx
        mov     cs:[INFO + 6], ax
        mov     cs:[INFO + 8], si
        mov     cs:[INFO + 10], ds
        push    cs
        pop     ds

        mov     ah, 2                   // access_type
        mov     al, 1
        mov     bx, 0xFFFF
        xor     dl, dl
        mov     si, P_TEMPLATE
        mov     cx, [P_TLEN]
        push    cs
        pop     es
        mov     di, offset receiver
        call    drv
        jnc     1f
        EXIT(3)
1:      mov     [HANDLE], ax

        mov     ah, 6                   // get_address
        mov     bx, [HANDLE]
        push    cs
        pop     es
        mov     di, MAC
        mov     cx, 6
        call    drv
        jnc     1f
        EXIT(4)

1:      mov     si, FRAMES              // send the frame table
        mov     bp, [P_SEND]
sendl:  test    bp, bp
        jz      wait
        lodsw
        mov     cx, ax
        push    si
        push    cx
        mov     ah, 4
        call    drv
        pop     cx
        pop     si
        jnc     1f
        inc     word ptr [SENDERR]
1:      add     si, cx
        dec     bp
        jmp     sendl

wait:   cli
        mov     ax, [FIRSTS]
        cmp     ax, [P_EXPECT]
        jae     done
        sti
        hlt
        jmp     wait
done:   sti
        mov     ah, 3                   // release_type
        mov     bx, [HANDLE]
        call    drv
        jnc     1f
        EXIT(5)
1:      EXIT(0)

// Call the driver as if through its software interrupt.
drv:    pushf
        call    dword ptr cs:[DRV]
        ret

// The receive upcall: makes no assumption about DS, SS or the direction flag.
receiver:
        pushf
        push    bp
        mov     bp, sp
        push    bx
        mov     bx, cs:[LOGN]
        inc     word ptr cs:[LOGN]
        cmp     bx, MAXLOG
        jae     nolog
        shl     bx, 4
        mov     cs:[LOG + bx + 0], ax
        mov     cs:[LOG + bx + 4], cx
        mov     cs:[LOG + bx + 6], ds
        mov     cs:[LOG + bx + 8], ss
        mov     cs:[LOG + bx + 12], si
        push    ax
        mov     ax, [bp + 2]            // FLAGS at entry
        mov     cs:[LOG + bx + 10], ax
        mov     ax, [bp - 2]            // BX at entry
        mov     cs:[LOG + bx + 2], ax
        lea     ax, [bp + 4]            // SP at entry
        mov     cs:[LOG + bx + 14], ax
        pop     ax
nolog:  pop     bx
        cmp     ax, 0
        je      first
        cmp     ax, 1
        jne     out
        inc     word ptr cs:[DONE]
        jmp     out
first:  inc     word ptr cs:[FIRSTS]
        test    word ptr cs:[P_MODE], 1
        jnz     drop
        mov     di, cs:[ALLOC]
        cmp     di, MAXSLOT
        jae     drop
        inc     word ptr cs:[ALLOC]
        imul    di, di, SLOT
        push    RXSEG
        pop     es
        jmp     out
drop:   xor     di, di
        mov     es, di
out:    pop     bp
        popf
        retf

sig:    .ascii  "PKT DRVR"
