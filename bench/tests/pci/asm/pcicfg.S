// Configuration space through the ports, as drivers without a PCI BIOS reach
// it. Linked at 0, loaded at 1000:0000 with CS = DS = ES = SS = 1000h. The
// host puts the device number at RES and the bus number at RES+2; results go
// to RES+10h and up; the end is an exit through port F4h.
        .code16
        .intel_syntax noprefix
#define RES 0xF000
#define ENTRY(k, label) .org 3 * (k); jmp label
#define EXIT(code) mov al, code; out 0xF4, al

        .text
        ENTRY(0, mech1)
        ENTRY(1, mech2)

// Mechanism #1: dword address at CF8h, data at CFCh-CFFh.
mech1:
        movzx   ebx, word ptr [RES]
        shl     ebx, 11
        movzx   eax, byte ptr [RES + 2]
        shl     eax, 16
        or      ebx, eax
        or      ebx, 0x80000000         // EBX: enable, bus, device, function 0

        mov     eax, ebx                // register 00h
        mov     dx, 0xCF8
        out     dx, eax
        mov     dx, 0xCFC
        in      eax, dx
        mov     [RES + 0x10], eax       // vendor and device
        mov     dx, 0xCFE
        in      ax, dx
        mov     [RES + 0x14], ax        // device, as a word at CFEh
        in      al, dx
        mov     [RES + 0x16], al        // its low byte
        mov     dx, 0xCF8
        in      eax, dx
        mov     [RES + 0x18], eax       // the address reads back

        mov     eax, ebx                // BAR0: size it and put it back
        or      al, 0x10
        mov     dx, 0xCF8
        out     dx, eax
        mov     dx, 0xCFC
        in      eax, dx
        mov     [RES + 0x20], eax
        mov     ecx, eax
        mov     eax, 0xFFFFFFFF
        out     dx, eax
        in      eax, dx
        mov     [RES + 0x24], eax
        mov     eax, ecx
        out     dx, eax
        in      eax, dx
        mov     [RES + 0x28], eax

        mov     eax, ebx                // interrupt line: a byte written at CFCh
        or      al, 0x3C
        mov     dx, 0xCF8
        out     dx, eax
        mov     dx, 0xCFC
        mov     al, 0x0B
        out     dx, al
        in      eax, dx
        mov     [RES + 0x2C], eax

        mov     dx, 0xCF8               // disabled: the data port reads all ones
        xor     eax, eax
        out     dx, eax
        mov     dx, 0xCFC
        in      eax, dx
        mov     [RES + 0x30], eax
        EXIT(0)

// Mechanism #2: enable byte at CF8h, bus at CFAh, space at C000h-CFFFh.
mech2:
        mov     dx, 0xCF8
        mov     al, 0x20                // key 2, function 0
        out     dx, al
        mov     dx, 0xCFA
        mov     al, [RES + 2]
        out     dx, al
        mov     ax, [RES]
        shl     ax, 8
        add     ax, 0xC000
        mov     bx, ax                  // BX: the device's 256 ports
        mov     dx, bx
        in      ax, dx
        mov     [RES + 0x40], ax        // vendor
        add     dx, 2
        in      ax, dx
        mov     [RES + 0x42], ax        // device
        mov     dx, bx
        in      eax, dx
        mov     [RES + 0x44], eax
        lea     dx, [bx + 0x3C]
        mov     al, 0x0A
        out     dx, al
        in      al, dx
        mov     [RES + 0x48], al        // interrupt line written and read back
        mov     dx, 0xCF8
        in      al, dx
        mov     [RES + 0x49], al        // the enable register reads back
        xor     al, al
        out     dx, al
        mov     dx, bx
        in      ax, dx
        mov     [RES + 0x4A], ax        // disabled: all ones
        EXIT(0)
