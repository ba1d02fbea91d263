// VALMORE's resident services as 16-bit code: names, dates and directory
// records, the cache, the path walks, the device requests and volume
// recognition, and the AH=11h and AH=15h dispatch with every service. The
// compiler's 386 code for them carries an operand- or address-size prefix
// on nearly every instruction; these take half the room or less. Each
// routine is the 16-bit form of the C++ function its comment names (the
// C++ forms beside their declarations are what the host build, its tests
// and the fuzz loop run; the bench runs these).
//
// Arguments in EAX, EDX, ECX (more on the stack), the result in EAX (AL
// for bool), EBX, ESI, EDI, EBP kept whole, DF clear on entry and exit,
// ES = DS = SS = CS (tiny model), every near pointer's high half zero.
// Only 16-bit code calls these, with a near CALL (they end in RET); the
// two the installer calls as C++ functions, cd::CdReleaseDrives and
// cd_far_out, keep their C++ names and are entered with CALLL and left
// with RETL, as is cd_far_in, which C++ code may use.
        .code16
        .text

// FRAME_ENTER size / FRAME_LEAVE size: the frame of a routine with locals:
// EBP, EBX, ESI, EDI kept, `size` bytes of locals from BP = SP up; the
// leave ends the routine with RET.
.macro FRAME_ENTER size
        pushl   %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        subw    $\size, %sp
        movw    %sp, %bp
.endm
.macro FRAME_LEAVE size
        addw    $\size, %sp
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        ret
.endm

// void cd::CdFcbName(char* dst, unsigned length, const uint8_t* src)
// 11 blanks; then "." or ".." for the one-byte names 00h and 01h; else the
// name up to '.', ';' or NUL (at most 11 characters) and, behind a '.', the
// extension into the last three places, upper-cased, never past `length`.
        .globl  cd_fcb_name
cd_fcb_name:
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        movw    %ax, %di                // DI: dst
        movw    %cx, %si                // SI: src
        movw    $11, %cx
        movb    $' ', %al
        pushw   %di
        rep stosb
        popw    %di
        leaw    (%si), %bx
        addw    %dx, %bx                // BX: end of the source
        cmpw    $1, %dx
        jne     2f
        movb    (%si), %al
        cmpb    $1, %al
        ja      2f
        movb    $'.', (%di)             // 00h: "."; 01h: ".."
        jb      9f
        movb    $'.', 1(%di)
        jmp     9f
2:      leaw    11(%di), %dx            // DX: end of dst
3:      cmpw    %dx, %di                // the name: up to 11 characters
        jae     4f
        cmpw    %bx, %si
        jae     9f
        lodsb
        cmpb    $'.', %al
        je      5f
        call    7f
        jmp     3b
4:      cmpw    %bx, %si                // 11 characters: a '.' may follow
        jae     9f
        cmpb    $'.', (%si)
        jne     9f
        incw    %si
5:      movw    %dx, %di                // the extension: the last three places
        subw    $3, %di
6:      cmpw    %dx, %di
        jae     9f
        cmpw    %bx, %si
        jae     9f
        lodsb
        call    7f
        jmp     6b
// AL to dst upper-cased; ';' and NUL end the name (the caller's return
// address is dropped).
7:      cmpb    $';', %al
        je      8f
        testb   %al, %al
        je      8f
        cmpb    $'a', %al
        jb      1f
        cmpb    $'z', %al
        ja      1f
        subb    $32, %al
1:      stosb
        ret
8:      popw    %ax
9:      popl    %edi
        popl    %esi
        popl    %ebx
        ret

// const uint8_t* cd::CdNextRecord(const uint8_t* block, uint16_t size, uint16_t& off)
// The record at block+off when it lies wholly in the block (at least 34
// bytes, a name of 1 or more bytes inside it), off advanced past it; else 0.
        .globl  cd_next_record
cd_next_record:
        pushl   %ebx
        pushl   %esi
        movw    %cx, %bx                // BX: &off
        movw    (%bx), %si
        leaw    1(%si), %cx
        cmpw    %dx, %cx                // off + 1 >= size: none
        jae     8f
        addw    %ax, %si                // SI: the record
        xorw    %cx, %cx
        movb    (%si), %cl              // CX: its length
        cmpb    $34, %cl
        jb      8f
        movw    (%bx), %ax
        addw    %cx, %ax
        cmpw    %dx, %ax                // past the block's end
        ja      8f
        movb    32(%si), %dl            // the name's length
        testb   %dl, %dl
        je      8f
        xorb    %dh, %dh
        addw    $33, %dx
        cmpw    %cx, %dx                // the name past the record
        ja      8f
        movw    %ax, (%bx)
        movzwl  %si, %eax
        jmp     9f
8:      xorl    %eax, %eax
9:      popl    %esi
        popl    %ebx
        ret

// uint32_t cd_dos_stamp(const uint8_t* r): cd::CdDosTime(r) |
// cd::CdDosDate(r) << 16, the DOS time and date of a recording date as they
// stand in a directory entry (the time first).
// cd::CdDosDate: years since 1900, month, day at bytes 0 to 2; a year
// before 1980 keeps only month and day.
        .globl  cd_dos_stamp
cd_dos_stamp:
        pushl   %ebx
        movw    %ax, %bx
        movb    1(%bx), %al
        andw    $15, %ax
        shlw    $5, %ax
        movb    2(%bx), %dl
        andb    $31, %dl
        orb     %dl, %al
        movb    (%bx), %dl
        subb    $80, %dl
        jb      1f
        shlb    $1, %dl
        orb     %dl, %ah
1:      shll    $16, %eax
// cd::CdDosTime: hour, minute, second at bytes 3 to 5.
        movb    4(%bx), %al
        andw    $63, %ax
        shlw    $5, %ax
        movb    5(%bx), %dl
        shrb    $1, %dl
        andb    $31, %dl
        orb     %dl, %al
        movb    3(%bx), %dl
        andb    $31, %dl
        shlb    $3, %dl
        orb     %dl, %ah
        popl    %ebx
        ret

// void cd::CdMoveToFront(Drive& d, DirNode* n): n out of the ring and in
// behind the root node (d.root at 28, the 16-bit links next and prev at 28
// and 30 of a node).
        .globl  cd_move_to_front
cd_move_to_front:
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        movw    %dx, %bx                // BX: n
        movw    30(%bx), %si            // n->prev->next = n->next
        movw    28(%bx), %di
        movw    %di, 28(%si)
        movw    %si, 30(%di)            // n->next->prev = n->prev
        addw    $28, %ax                // AX: &d.root
        movw    %ax, %si
        movw    28(%si), %di
        movw    %di, 28(%bx)            // n->next = root.next
        movw    %ax, 30(%bx)            // n->prev = &root
        movw    %dx, 30(%di)            // root.next->prev = n
        movw    %dx, 28(%si)            // root.next = n
        popl    %edi
        popl    %esi
        popl    %ebx
        ret

// void cd_far_in(void* dst, uint32_t src, uint16_t n): n bytes from the
// far address src (segment in the high half) to dst.
        .globl  cd_far_in
cd_far_in:
        pushl   %esi
        pushl   %edi
        movw    %ax, %di
        movw    %dx, %si
        shrl    $16, %edx
        pushw   %ds
        movw    %dx, %ds
        rep movsb
        popw    %ds
        popl    %edi
        popl    %esi
        retl

// void cd_far_out(uint32_t dst, const void* src, uint16_t n): n bytes from
// src to the far address dst.
        .globl  cd_far_out
cd_far_out:
        pushl   %esi
        pushl   %edi
        movw    %ax, %di
        movw    %dx, %si
        shrl    $16, %eax
        pushw   %es
        movw    %ax, %es
        rep movsb
        popw    %es
        popl    %edi
        popl    %esi
        retl

// uint16_t cd::SplitPath(rt::FarPtr p, uint16_t from, char* last)
// The last backslash at or after `from` before the path's NUL (within 128
// bytes), or `from` when there is none; the component behind it, up to 12
// characters and a NUL, into `last`. Offsets wrap within p's segment.
        .globl  cd_split_path
cd_split_path:
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        movw    %cx, %di                // ES:DI: last
        movw    %ax, %si
        shrl    $16, %eax
        pushw   %ds
        movw    %ax, %ds                // DS:SI: the path
        movw    %dx, %bx                // BX: end, from `from` on
        movw    %dx, %cx                // CX: the cut
1:      cmpw    $128, %bx
        jae     3f
        movb    (%bx,%si), %al
        testb   %al, %al
        je      3f
        cmpb    $'\\', %al
        jne     2f
        movw    %bx, %cx
2:      incw    %bx
        jmp     1b
3:      movw    %bx, %ax                // AX: end
        movw    %cx, %bx
        pushw   %bx
        incw    %bx                     // BX: the component
        movw    $12, %cx
4:      cmpw    %ax, %bx
        jae     5f
        movb    (%bx,%si), %dl
        movb    %dl, %es:(%di)
        incw    %di
        incw    %bx
        loop    4b
5:      movb    $0, %es:(%di)
        popw    %ax
        popw    %ds
        movzwl  %ax, %eax
        popl    %edi
        popl    %esi
        popl    %ebx
        ret

// bool cd::CdOwnsPrefix(rt::FarPtr p, const Drive& d): p begins with the
// drive's prefix "\\L.\U." (d.letter at 1, d.unit at 2) followed by NUL or
// a backslash.
        .globl  cd_owns_prefix
cd_owns_prefix:
        pushl   %ebx
        pushl   %esi
        movw    %dx, %bx
        movw    %ax, %si
        shrl    $16, %eax
        movw    %ax, %fs
        xorw    %ax, %ax
        cmpw    $0x5C5C, %fs:(%si)      // "\\"
        jne     9f
        movb    1(%bx), %dl
        movb    $'.', %dh
        cmpw    %dx, %fs:2(%si)         // the letter and '.'
        jne     9f
        movb    $'\\', %dl
        movb    2(%bx), %dh
        addb    $'A', %dh
        cmpw    %dx, %fs:4(%si)         // '\' and the unit's letter
        jne     9f
        cmpb    $'.', %fs:6(%si)
        jne     9f
        movb    %fs:7(%si), %dl
        testb   %dl, %dl
        je      8f
        cmpb    $'\\', %dl
        jne     9f
8:      incw    %ax
9:      popl    %esi
        popl    %ebx
        ret

// int cd::CdFindDrive(uint8_t letter): 0 with the drive of that letter made
// current (cd::g: drives at 4, count at 8, cur_index at 10; a Drive is 84
// bytes, its letter at 1), 1 when none is ours.
        .globl  cd_find_drive
cd_find_drive:
        pushl   %ebx
        movw    _ZN2cd1gE+4, %bx
        xorw    %cx, %cx
1:      cmpb    _ZN2cd1gE+8, %cl
        jae     8f
        cmpb    %al, 1(%bx)
        je      2f
        addw    $84, %bx
        incw    %cx
        jmp     1b
2:      movb    %cl, _ZN2cd1gE+10
        xorl    %eax, %eax
        jmp     9f
8:      xorl    %eax, %eax
        incw    %ax
9:      popl    %ebx
        ret

// uint32_t cd::CdDirBlocks(const Drive& d, uint32_t first, uint32_t length)
// The blocks of `length` bytes from `first`, never past the volume's end
// (d.vol_blocks at 24); 0 for a first block outside the volume.
        .globl  cd_dir_blocks
cd_dir_blocks:
        pushl   %ebx
        movw    %ax, %bx
        movl    24(%bx), %ebx
        xorl    %eax, %eax
        subl    %edx, %ebx              // blocks left from `first`
        jbe     9f
        movl    %ecx, %eax
        shrl    $11, %eax
        testw   $2047, %cx
        jz      1f
        incl    %eax
1:      cmpl    %ebx, %eax
        jbe     9f
        movl    %ebx, %eax
9:      popl    %ebx
        ret

// void cd::FillNode(const Drive& d, DirNode& n, const uint8_t* rec,
//                   const char* name, uint32_t parent)
// The cache node for directory record `rec` (d.flags_off at 3; a node's
// attr at 11, time 12, date 14, first 16, length 20, parent 24); `name` and
// `parent` on the stack.
        .globl  cd_fill_node
cd_fill_node:
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        movw    %dx, %di                // DI: n
        movw    %cx, %bx                // BX: rec
        movw    %ax, %si
        movzbw  3(%si), %si
        movb    (%bx,%si), %al          // the file flags: bit 1 directory
        andb    $2, %al
        shlb    $3, %al
        movb    %al, 11(%di)
        movzbl  1(%bx), %eax            // extended-attribute blocks before the data
        addl    2(%bx), %eax
        movl    %eax, 16(%di)
        movl    10(%bx), %eax
        movl    %eax, 20(%di)
        movl    18(%esp), %eax
        movl    %eax, 24(%di)
        movw    14(%esp), %si           // SI: name
        leaw    18(%bx), %ax
        call    cd_dos_stamp
        movl    %eax, 12(%di)           // time, date
        movw    $11, %cx
        rep movsb
        popl    %edi
        popl    %esi
        popl    %ebx
        ret

// bool cd::CdMatchName(const char* name, const char* pattern): the 11
// characters equal where the pattern has no '?'.
        .globl  cd_match_name
cd_match_name:
        pushl   %ebx
        pushl   %esi
        movw    %ax, %si
        movw    %dx, %bx
        xorl    %eax, %eax
        movw    $11, %cx
1:      movb    (%bx), %dl
        cmpb    $'?', %dl
        je      2f
        cmpb    (%si), %dl
        jne     9f
2:      incw    %si
        incw    %bx
        loop    1b
        incw    %ax
9:      popl    %esi
        popl    %ebx
        ret

// AX = the next whole record in the buffer of the drive at SI from the
// offset at BP+12 (advanced past it), ZF set at the block's end (near call
// from a frame that keeps the offset there).
cd_next_in_block:
        movw    64(%si), %ax
        movw    $2048, %dx
        leaw    12(%bp), %cx
        call    cd_next_record
        testw   %ax, %ax
        ret

// ZF clear when the name of the directory record at BX, in its
// 11-character form at BP+0, matches the pattern at DX (near call).
cd_record_matches:
        pushw   %dx
        movw    %bp, %ax
        movzbw  32(%bx), %dx
        leaw    33(%bx), %cx
        call    cd_fcb_name
        popw    %dx
        movw    %bp, %ax
        call    cd_match_name
        testb   %al, %al
        ret

// int cd::ScanDirectory(Drive& d, const DirNode& dir, const char* want,
//                       const uint8_t*& found)
// The first record of the directory's blocks (read into the drive's
// buffer, d.buffer at 64) whose 11-character name matches `want`, passing
// over associated files (file flags bit 2): 0 with `found` (on the stack)
// pointing into the buffer, kNotReady on a read error, kFileNotFound.
// Frame: the name at BP+0, the record offset at BP+12, want at BP+14, the
// block at BP+16, blocks left at BP+20.
        .globl  cd_scan_directory
cd_scan_directory:
        FRAME_ENTER 24
        movw    %ax, %si                // SI: d
        movw    %cx, 14(%bp)
        movw    %dx, %bx
        movl    16(%bx), %edx           // dir.first
        movl    %edx, 16(%bp)
        movl    20(%bx), %ecx           // dir.length
        call    cd_dir_blocks
        movl    %eax, 20(%bp)
1:      subl    $1, 20(%bp)
        jb      7f
        movl    16(%bp), %eax
        call    cd_read_sector
        testw   %ax, %ax
        jnz     6f
        movw    $0, 12(%bp)
2:      call    cd_next_in_block
        jz      5f
        movw    %ax, %di                // DI: the record
        movzbw  3(%si), %bx
        testb   $4, (%bx,%di)           // an associated file
        jnz     2b
        movw    %di, %bx
        movw    14(%bp), %dx
        call    cd_record_matches
        jz      2b
        movw    42(%bp), %bx
        movzwl  %di, %eax
        movl    %eax, (%bx)
        xorl    %eax, %eax
        jmp     9f
5:      incl    16(%bp)
        jmp     1b
6:      movl    $0x15, %eax             // kNotReady
        jmp     9f
7:      movl    $2, %eax                // kFileNotFound
9:
        FRAME_LEAVE 24

// int cd::CdLookupName(Drive& d, DirNode* dir, const char* name, DirNode*& out)
// The entry `name` (a path component) of directory `dir`: from the cache
// when a node of that name was found in that directory, else from the disc
// into the least recently used node; the node moves to the front. 0 with
// `out` (on the stack) set, kPathNotFound when dir is no directory,
// kFileNotFound, kNotReady. Frame: the 11-character name at BP+0, the
// record at BP+12.
        .globl  cd_lookup_name
cd_lookup_name:
        FRAME_ENTER 16
        movw    %ax, %si                // SI: d
        movw    %dx, %di                // DI: dir
        movl    $3, %eax                // kPathNotFound
        cmpb    $0x10, 11(%di)
        jne     9f
        movw    %cx, %bx
        movb    $2, %al                 // kFileNotFound: an empty component names nothing
        cmpb    $0, (%bx)
        je      9f
        movw    %bp, %ax
        movw    $12, %dx
        call    cd_fcb_name
        leaw    28(%si), %dx            // DX: &d.root, the ring's end
        movl    16(%di), %ecx           // ECX: dir->first
        movw    56(%si), %bx            // BX: root.next
1:      cmpw    %dx, %bx
        je      3f
        cmpl    %ecx, 24(%bx)           // found in this directory
        jne     2f
        pushl   %ecx
        pushw   %si
        pushw   %di
        movw    %bx, %si
        movw    %bp, %di
        movw    $11, %cx
        repe cmpsb
        popw    %di
        popw    %si
        popl    %ecx
        je      4f
2:      movw    28(%bx), %bx
        jmp     1b
3:      pushw   $0                      // &rec
        leaw    12(%bp), %ax
        pushw   %ax
        movw    %bp, %cx
        movw    %di, %dx
        movw    %si, %ax
        call    cd_scan_directory
        addw    $4, %sp
        testw   %ax, %ax
        jnz     9f
        movw    58(%si), %bx            // root.prev: the least recently used
        leaw    28(%si), %dx
        movb    $2, %al
        cmpw    %dx, %bx
        je      9f
        pushl   16(%di)                 // parent
        pushw   $0                      // the name
        pushw   %bp
        movl    12(%bp), %ecx
        movw    %bx, %dx
        movw    %si, %ax
        call    cd_fill_node
        addw    $8, %sp
4:      movzwl  %si, %eax
        movzwl  %bx, %edx
        call    cd_move_to_front
        movw    34(%bp), %di
        movzwl  %bx, %eax
        movl    %eax, (%di)
        xorl    %eax, %eax
9:
        FRAME_LEAVE 16

// int cd::WalkComponents(Drive& d, rt::FarPtr s, uint16_t len, DirNode*& out)
// Follows the backslash-separated components of the first `len` bytes at s
// (or up to a NUL) from the root, each cut to 12 characters. A component
// missing on the way is a missing path. Frame: the component at BP+0, the
// node at BP+14, len at BP+18, s's segment at BP+20, d at BP+22.
        .globl  cd_walk_components
cd_walk_components:
        FRAME_ENTER 24
        movw    %ax, 22(%bp)
        movw    %dx, %di                // DI: s's offset
        shrl    $16, %edx
        movw    %dx, 20(%bp)
        movw    %cx, 18(%bp)
        addw    $28, %ax                // the root
        movzwl  %ax, %eax
        movl    %eax, 14(%bp)
        xorw    %bx, %bx                // BX: index into s
1:      movw    20(%bp), %fs
        movw    %bp, %si                // SI: where the next character goes
        xorb    %dl, %dl                // DL: the character that ended the component
2:      cmpw    18(%bp), %bx
        jae     4f
        movb    %fs:(%bx,%di), %dl
        testb   %dl, %dl
        je      4f
        cmpb    $'\\', %dl
        je      4f
        leaw    12(%bp), %ax
        cmpw    %ax, %si
        jae     3f
        movb    %dl, (%si)
        incw    %si
3:      incw    %bx
        jmp     2b
4:      movb    $0, (%si)
        movb    $1, %dh                 // DH: the last component
        cmpw    18(%bp), %bx
        jae     5f
        testb   %dl, %dl
        je      5f
        movb    $0, %dh
5:      pushw   %dx
        pushw   $0                      // &node
        leaw    14(%bp), %ax
        pushw   %ax
        movw    %bp, %cx
        movl    14(%bp), %edx
        movzwl  22(%bp), %eax
        call    cd_lookup_name
        addw    $4, %sp
        popw    %dx
        testw   %ax, %ax
        jz      6f
        testb   %dh, %dh
        jnz     9f
        cmpw    $2, %ax                 // a missing directory on the way
        jne     9f
        incw    %ax
        jmp     9f
6:      testb   %dh, %dh
        jnz     7f
        incw    %bx
        jmp     1b
7:      movw    42(%bp), %bx
        movl    14(%bp), %eax
        movl    %eax, (%bx)
        xorl    %eax, %eax
9:
        FRAME_LEAVE 24

// Device requests to the current drive. cd::g: drives at 4, cur_index at
// 10, the media-changed block at 34, the request block at 36; a Drive: unit
// at 2, strategy at 16, interrupt at 20, buffered sector at 60, buffer at
// 64.
        .set    cd_g_media, _ZN2cd1gE + 34
        .set    cd_g_req, _ZN2cd1gE + 36

// SI = the current drive (near call; registers but SI kept).
cd_current:
        pushw   %ax
        movb    _ZN2cd1gE+10, %al
        movb    $84, %ah
        mulb    %ah
        addw    _ZN2cd1gE+4, %ax
        movw    %ax, %si
        popw    %ax
        ret

// The request block cleared for AL bytes (the status too: a driver that
// never writes it must not leave an earlier request's success behind),
// length AL, command AH, the current drive's unit; BX = the block, SI = the
// drive (near call; CX, DX, DI kept).
cd_new_request:
        pushw   %cx
        pushw   %di
        movw    $cd_g_req, %di
        movw    %di, %bx
        movzbw  %al, %cx
        pushw   %ax
        xorb    %al, %al
        rep stosb
        popw    %ax
        movb    %al, (%bx)
        movb    %ah, 2(%bx)
        call    cd_current
        movb    2(%si), %al
        movb    %al, 1(%bx)
        popw    %di
        popw    %cx
        ret

// The request at BX to the drive at SI: strategy, then interrupt entry,
// with ES:BX = the request (near call).
cd_send:
        movl    16(%si), %eax
        movl    20(%si), %edx
        movw    %ds, %cx
        shll    $16, %ecx
        movw    %bx, %cx
        call    cd_device_call
        ret

// Drive& cd::Current(): the drive selected last.
        .globl  cd_current_drive
cd_current_drive:
        pushl   %esi
        call    cd_current
        movzwl  %si, %eax
        popl    %esi
        ret

// uint16_t cd::CdReadLong(rt::FarPtr dst, uint32_t sector, uint16_t count)
// READ LONG (cooked, HSG) of `count` sectors from `sector` to dst: the
// status word.
        .globl  cd_read_long
cd_read_long:
        pushl   %ebx
        pushl   %esi
        pushl   %eax
        movw    $0x801B, %ax            // READ LONG, 27 bytes
        call    cd_new_request
        popl    %eax
        movl    %eax, 14(%bx)
        movw    %cx, 18(%bx)
        movl    %edx, 20(%bx)
        call    cd_send
        movzwl  3(%bx), %eax
        popl    %esi
        popl    %ebx
        ret

// int16_t cd::CdMediaChanged(): IOCTL INPUT media changed: 1 not changed,
// -1 changed, 0 not known (the answer cleared before the call, and any
// status but a clean "done" leaves it unknown).
        .globl  cd_media_changed
cd_media_changed:
        pushl   %ebx
        pushl   %esi
        movw    $0x031A, %ax            // IOCTL INPUT, 26 bytes
        call    cd_new_request
        movw    $cd_g_media, 14(%bx)
        movw    %ds, 16(%bx)
        movw    $2, 18(%bx)
        movw    $0x0009, cd_g_media     // code 9, answer "not known"
        call    cd_send
        xorl    %eax, %eax
        movw    3(%bx), %dx
        andw    $0x8100, %dx
        cmpw    $0x0100, %dx
        jne     9f
        movsbl  cd_g_media+1, %eax
9:      popl    %esi
        popl    %ebx
        ret

// int cd::CdReadSector(uint32_t sector): the sector in the current drive's
// buffer (read unless it is there already): 0, or 1 on a read error (the
// buffer then holds no sector).
        .globl  cd_read_sector
cd_read_sector:
        pushl   %esi
        call    cd_current
        movl    %eax, %edx
        xorl    %eax, %eax
        cmpl    $-1, %edx
        je      1f
        cmpl    %edx, 60(%si)
        je      9f
1:      pushw   %ds                     // dst: DS:buffer
        pushw   64(%si)
        popl    %eax
        movw    $1, %cx
        pushl   %edx
        call    cd_read_long
        popl    %edx
        cmpw    $0x0100, %ax
        je      2f
        orl     $-1, %edx               // nothing buffered
        movw    $1, %ax
2:      movl    %edx, 60(%si)
        cmpw    $1, %ax
        je      9f
        xorl    %eax, %eax
9:      popl    %esi
        ret

// void cd::CdRecogniseVolume(Drive& d): the drive's buffer holds sector 16.
// The cache is emptied (names blank, no parent, the ring relinked behind
// the root) and the root and label cleared; then a primary descriptor of
// 2,048-byte blocks whose root record fits and lies inside the volume sets
// the format, the file-flags offset, the volume size, the root node and
// the label. ISO 9660: type 1 and "CD001" at byte 0, the root record at
// 156; High Sierra: type 1 and "CDROM" at byte 8 and every field 8 bytes
// further on, the root record at 180. Drive: flags_off 3, format 4,
// vol_blocks 24, root 28 (name, attr 39, time 40, date 42, first 44,
// length 48, parent 52, prev 58), buffer 64, nodes 68, label 72.
        .globl  cd_recognise_volume
cd_recognise_volume:
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        movw    %ax, %bx                // BX: d
        leaw    28(%bx), %dx            // DX: the node before, from the root on
        movw    68(%bx), %di            // DI: the cache nodes
        movw    $10, %cx
1:      pushw   %cx
        pushw   %di
        movw    $11, %cx
        movb    $' ', %al
        rep stosb
        popw    %di
        popw    %cx
        orl     $-1, 24(%di)            // no parent
        movw    %dx, 30(%di)            // n->prev = prev
        movw    %dx, %si
        movw    %di, 28(%si)            // prev->next = n
        movw    %di, %dx
        addw    $32, %di
        loop    1b
        movw    %dx, %si
        leaw    28(%bx), %ax
        movw    %ax, 28(%si)            // last->next = &root
        movw    %dx, 58(%bx)            // root.prev = last
        leaw    28(%bx), %di            // the root: blank name, a directory, zeros
        movw    $11, %cx
        movb    $' ', %al
        rep stosb
        movb    $0x10, %al
        stosb
        xorw    %ax, %ax
        movw    $8, %cx
        rep stosw
        leaw    72(%bx), %di            // a blank label
        movw    $11, %cx
        movb    $' ', %al
        rep stosb
        xorl    %eax, %eax
        movl    %eax, 24(%bx)
        movw    $-1, 4(%bx)             // kFormatUnknown
        movw    64(%bx), %si            // SI: the descriptor
        cmpl    $0x30444301, (%si)      // 01h "CD001"
        jne     2f
        cmpw    $0x3130, 4(%si)
        jne     2f
        leaw    156(%si), %di
        movw    $0x0119, %dx            // kFormatIso, flags at 25
        jmp     3f
2:      addw    $8, %si
        cmpl    $0x52444301, (%si)      // 01h "CDROM"
        jne     9f
        cmpw    $0x4D4F, 4(%si)
        jne     9f
        leaw    172(%si), %di
        movw    $0x0018, %dx            // kFormatHighSierra, flags at 24
3:      cmpw    $2048, 128(%si)         // SI: the fields, DI: the root record
        jne     9f
        cmpb    $34, (%di)
        jb      9f
        movl    80(%si), %ecx           // the volume's blocks
        movl    2(%di), %eax
        cmpl    %ecx, %eax
        jae     9f
        movb    %dl, 3(%bx)
        movb    %dh, 4(%bx)
        movb    $0, 5(%bx)
        movl    %ecx, 24(%bx)
        movl    %eax, 44(%bx)
        movl    %eax, 52(%bx)
        movl    10(%di), %eax
        movl    %eax, 48(%bx)
        leaw    18(%di), %ax
        call    cd_dos_stamp
        movl    %eax, 40(%bx)           // time, date
        addw    $40, %si                // the label: up to a NUL, 11 at most
        leaw    72(%bx), %di
        movw    $11, %cx
4:      lodsb
        testb   %al, %al
        je      9f
        stosb
        loop    4b
9:      popl    %edi
        popl    %esi
        popl    %ebx
        ret

// int cd::CdSelectDrive(uint8_t letter, Call& c): the drive of that letter
// made current. After more than 128 idle ticks (a 32-bit difference) the
// driver is asked whether the disc changed; anything but "not changed"
// makes the volume unknown, and an unknown volume is read again from
// sector 16. 0 ready, 1 not ours, 2 unreadable (c: AX=15h, CF set). A
// Drive's tick count at 8; a Call's AX at 28, FLAGS at 36.
        .globl  cd_select_drive
cd_select_drive:
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        movw    %dx, %di                // DI: c
        call    cd_find_drive
        testw   %ax, %ax
        jnz     9f
        call    cd_current              // SI: the drive
        pushw   $0x40
        popw    %fs
        movl    %fs:0x6C, %ebx          // EBX: the BIOS tick count
        movl    %ebx, %eax
        subl    8(%si), %eax
        cmpl    $128, %eax
        jbe     1f
        call    cd_media_changed
        cmpw    $1, %ax
        je      1f
        movw    $-1, 4(%si)
1:      cmpw    $-1, 4(%si)
        jne     3f
        orl     $-1, 60(%si)
        movl    $16, %eax
        call    cd_read_sector
        testw   %ax, %ax
        jz      2f
        movw    $0x15, 28(%di)          // kNotReady
        orb     $1, 36(%di)
        movl    $2, %eax
        jmp     9f
2:      movzwl  %si, %eax
        call    cd_recognise_volume
3:      movl    %ebx, 8(%si)
        xorl    %eax, %eax
9:      popl    %edi
        popl    %esi
        popl    %ebx
        ret

// void cd::WriteFound(const char* name, uint8_t attr, const uint8_t* rec)
// The found entry 21 bytes into the current DTA (cd::g.dos.dta at 12: the
// SDA's pointer to it): name, attribute, and the time, date and size of
// directory record `rec`, or zeros without one (the volume label); the
// entry's other bytes are left as they were.
        .globl  cd_write_found
cd_write_found:
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        pushw   %es
        movw    %cx, %bx                // BX: rec
        movw    %ax, %si
        lesw    _ZN2cd1gE+12, %di
        lesw    %es:(%di), %di          // ES:DI: the DTA
        addw    $21, %di
        movw    $11, %cx
        rep movsb
        movb    %dl, %al
        stosb
        addw    $10, %di                // the time at 16h, the date, 2 bytes, the size at 1Ch
        xorl    %eax, %eax
        testw   %bx, %bx
        jz      1f
        leaw    18(%bx), %ax
        call    cd_dos_stamp
        stosl
        movl    10(%bx), %eax
        jmp     2f
1:      stosl
2:      movl    %eax, %es:2(%di)
        popw    %es
        popl    %edi
        popl    %esi
        popl    %ebx
        ret

// bool cd::SelectByPrefix(rt::FarPtr path, Call& c): the drive of a call
// whose path (or CDS) begins with one of our prefixes selected. False when
// the call is not ours (g.pass set) or failed (CF set).
        .globl  cd_select_by_prefix
cd_select_by_prefix:
        pushl   %ebx
        pushl   %esi
        movl    %eax, %ebx              // EBX: path
        movw    %dx, %si                // SI: c
        movw    %ax, %cx
        shrl    $16, %eax
        movw    %ax, %fs
        xchgw   %cx, %bx
        movb    %fs:2(%bx), %al         // the letter
        xchgw   %cx, %bx
        pushw   %ax
        cmpb    $'A', %al
        jb      8f
        cmpb    $'Z', %al
        ja      8f
        call    cd_find_drive
        testw   %ax, %ax
        jnz     8f
        call    cd_current_drive
        movl    %eax, %edx
        movl    %ebx, %eax
        call    cd_owns_prefix
        testb   %al, %al
        jz      8f
        popw    %ax
        pushw   %ax
        movzwl  %si, %edx
        call    cd_select_drive
        testw   %ax, %ax
        setz    %al
        movzbl  %al, %eax
        jmp     9f
8:      movb    $1, _ZN2cd1gE           // g.pass
        xorl    %eax, %eax
9:      popw    %cx
        popl    %esi
        popl    %ebx
        ret

// void cd::CdReleaseDrives(): the CDS entries of our drives back to plain
// empty entries (flags 0, the path "L:\"). cd::g.dos.cds at 28, its entry
// size at 32; a Drive's number at 0, letter at 1.
        .globl  _ZN2cd15CdReleaseDrivesEv
_ZN2cd15CdReleaseDrivesEv:
        pushl   %esi
        pushl   %edi
        pushw   %es
        movw    _ZN2cd1gE+4, %si
        movzbw  _ZN2cd1gE+8, %cx
        jcxz    9f
1:      lesw    _ZN2cd1gE+28, %di
        movb    (%si), %al
        mulb    _ZN2cd1gE+32
        addw    %ax, %di
        movw    $0, %es:0x43(%di)
        movb    1(%si), %al
        movb    $':', %ah
        stosw
        movw    $'\\', %ax
        stosw
        addw    $84, %si
        loop    1b
9:      popw    %es
        popl    %edi
        popl    %esi
        retl

// int cd::CdWalkPath(Drive& d, DirNode*& out): the path in the SDA's
// first-filename buffer (cd::g.dos.fname at 16), "\\L.\U." and then the
// components from byte 8 on; the root when nothing follows the prefix.
        .globl  cd_walk_path
cd_walk_path:
        pushl   %ebx
        movw    _ZN2cd1gE+16, %bx
        movw    _ZN2cd1gE+18, %fs
        cmpb    $0, %fs:7(%bx)
        jne     1f
        movw    %dx, %bx
        addw    $28, %ax
        movl    %eax, (%bx)
        xorl    %eax, %eax
        jmp     9f
1:      pushl   %edx
        movw    %fs, %dx
        shll    $16, %edx
        movw    %bx, %dx
        addw    $8, %dx
        movl    $120, %ecx              // the buffer's 128 bytes less the prefix
        call    cd_walk_components
        addw    $4, %sp
9:      popl    %ebx
        ret

// int cd::WalkDirectory(Drive& d, rt::FarPtr s, uint16_t len, DirNode*& dir)
// The directory named by the first `len` bytes at s (the root when 0): 0,
// kNotReady, or kPathNotFound for anything missing or not a directory.
        .globl  cd_walk_directory
cd_walk_directory:
        pushl   %ebx
        movw    6(%esp), %bx            // BX: &dir
        pushl   %eax
        addw    $28, %ax
        movl    %eax, (%bx)             // the root
        popl    %eax
        testw   %cx, %cx
        jz      1f
        pushw   $0
        pushw   %bx
        call    cd_walk_components
        addw    $4, %sp
        cmpw    $0x15, %ax
        je      9f
        testw   %ax, %ax
        jnz     8f
1:      movw    (%bx), %bx
        xorl    %eax, %eax
        cmpb    $0x10, 11(%bx)
        je      9f
8:      movl    $3, %eax
9:      popl    %ebx
        ret

// void cd::CdOpen(Drive& d, Call& c, bool extended): open (and extended
// open, CX=1 "opened") of the file named in the SDA: the SFT at the
// caller's ES:DI filled (mode bit 1, attribute, device information 8040h
// | drive, time and date, size, position 0, first block, the 11-character
// name), the rest of it left as it was. A directory is no file. A Call's
// DI at 0, CX at 24, AX at 28, ES at 32, FLAGS at 36.
        .globl  cd_open_file
cd_open_file:
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        movw    %dx, %bx                // BX: c
        movb    (%eax), %dl             // DL: the drive number
        movb    %cl, %dh                // DH: extended
        pushw   %dx
        subw    $4, %sp                 // the node
        movzwl  %sp, %edx
        call    cd_walk_path
        popl    %edi                    // DI: the node
        popw    %dx
        testw   %ax, %ax
        jnz     8f
        movw    $2, %ax                 // kFileNotFound
        testb   $0x10, 11(%di)
        jnz     8f
        pushw   %es
        movw    32(%bx), %es
        movw    (%bx), %si              // ES:SI: the SFT
        orb     $2, %es:2(%si)
        movb    11(%di), %al
        movb    %al, %es:4(%si)
        movb    %dl, %al
        orb     $0x40, %al
        movb    $0x80, %ah
        movw    %ax, %es:5(%si)
        movl    12(%di), %eax           // time and date
        movl    %eax, %es:0x0D(%si)
        movl    20(%di), %eax
        movl    %eax, %es:0x11(%si)     // size
        xorl    %eax, %eax
        movl    %eax, %es:0x15(%si)     // position
        movl    16(%di), %eax
        movl    %eax, %es:0x19(%si)     // first block
        movw    %di, %ax
        leaw    0x20(%si), %di
        movw    %ax, %si
        movw    $11, %cx
        rep movsb
        popw    %es
        testb   %dh, %dh
        jz      1f
        movw    $1, 24(%bx)
1:      xorw    %ax, %ax
        movw    %ax, 28(%bx)
        andb    $0xFE, 36(%bx)
        jmp     9f
8:      movw    %ax, 28(%bx)
        orb     $1, 36(%bx)
9:      popl    %edi
        popl    %esi
        popl    %ebx
        ret

// void cd::CdFindNext(Drive& d, Call& c, SdbRec& s): the next entry from
// the search data block s (pattern at 1, attribute 12, the 1-based record
// to look at next 13, block 15, blocks left 19) into the found entry, and
// the block back to the SDA (cd::g.dos.sdb at 20). Associated files are
// passed over, hidden files and directories need their attribute bit. None
// left: AX=18 (no more files), CF set; a read error: AX=15h, CF set, the
// block not written back. A block outside the volume is never read.
// Frame: the name at BP+0, the record offset at BP+12, c at BP+14, the
// record count at BP+16.
        .globl  cd_find_next_from
cd_find_next_from:
        FRAME_ENTER 18
        movw    %ax, %si                // SI: d
        movw    %dx, 14(%bp)
        movw    %cx, %di                // DI: s
        movw    %dx, %bx
        movw    $18, 28(%bx)            // kNoMoreFiles
        orb     $1, 36(%bx)
1:      cmpw    $0, 19(%di)
        je      7f
        movl    15(%di), %eax
        cmpl    24(%si), %eax
        jae     7f
        call    cd_read_sector
        testw   %ax, %ax
        jz      2f
        movw    14(%bp), %bx
        movw    $0x15, 28(%bx)          // kNotReady
        jmp     9f
2:      movw    $0, 12(%bp)
        movw    $0, 16(%bp)
3:      call    cd_next_in_block
        jz      6f
        movw    %ax, %bx                // BX: the record
        incw    16(%bp)
        movw    16(%bp), %ax
        cmpw    13(%di), %ax            // before the one to look at next
        jb      3b
        pushw   %si
        movzbw  3(%si), %si
        movb    (%bx,%si), %al          // the file flags
        popw    %si
        testb   $4, %al
        jnz     3b
        xorb    %ah, %ah                // AH: directory 10h, hidden 02h
        testb   $2, %al
        jz      4f
        movb    $0x10, %ah
4:      testb   $1, %al
        jz      5f
        orb     $2, %ah
5:      testb   %ah, %ah
        jz      10f
        movb    12(%di), %al
        andb    %ah, %al
        cmpb    %ah, %al
        jne     3b
10:     pushw   %ax
        leaw    1(%di), %dx
        call    cd_record_matches
        popw    %ax
        jz      3b
        movw    16(%bp), %cx
        incw    %cx
        movw    %cx, 13(%di)
        movb    %ah, %dl
        movw    %bp, %ax
        movw    %bx, %cx
        call    cd_write_found
        movw    14(%bp), %bx
        movw    $0, 28(%bx)
        andb    $0xFE, 36(%bx)
        jmp     8f
6:      decw    19(%di)                 // the next block
        incl    15(%di)
        movw    $1, 13(%di)
        jmp     1b
7:      movw    $1, 13(%di)             // none left
        movw    $0, 19(%di)
8:      pushw   %es
        movw    %di, %si
        lesw    _ZN2cd1gE+20, %di
        movw    $21, %cx
        rep movsb
        popw    %es
9:
        FRAME_LEAVE 18

// ---- the service dispatch ----
// void cd::CdDispatch(Call& c): the calls of INT 2Fh AH=11h and AH=15h
// that frame.S hands over, with the registers in c (a Call: DI at 0, SI 4,
// BX 16, DX 20, CX 24, AX 28, ES 32, FLAGS 36). A call that is not ours
// sets g.pass and is left as it came. Every service runs with BX = c and a
// frame below BP (the search data block at BP-40, a component or the read's
// state above it, a node slot at BP-4); a service or a near helper may end
// the call from any depth: the frame is left from BP, ES set back to DS.
        .globl  cd_dispatch
cd_dispatch:
        pushal
        movw    %sp, %bp
        subw    $40, %sp
        movw    %ax, %bx                // BX: c
        movb    $0, _ZN2cd1gE           // g.pass
        movw    28(%bx), %ax
        movw    $cd_services, %si
1:      cmpw    (%si), %ax
        je      2f
        addw    $4, %si
        cmpw    $cd_services_end, %si
        jb      1b
        cmpb    $0x15, %ah              // AH=15h: an unknown function fails
        jne     cd_pass
        movw    $1, %ax                 // kInvalidFunction
        jmp     cd_fail
2:      jmp     *2(%si)

cd_pass:
        movb    $1, _ZN2cd1gE
        jmp     cd_done
cd_not_ready:
        movw    $0x15, %ax              // kNotReady
cd_fail:
        movw    %ax, 28(%bx)
        orb     $1, 36(%bx)
        jmp     cd_done
cd_ok0:
        xorw    %ax, %ax
cd_ok:
        movw    %ax, 28(%bx)
cd_ok_flags:
        andb    $0xFE, 36(%bx)
cd_done:
        pushw   %ds
        popw    %es
        movw    %bp, %sp
        popal
        ret

// The functions served: AX, then where.
        .type   cd_services, @object
cd_services:
        .word   0x1105, cd_chdir
        .word   0x110F, cd_attributes
        .word   0x1116, cd_open
        .word   0x112E, cd_open
        .word   0x111B, cd_find_first
        .word   0x112D, cd_by_path_ok
        .word   0x111C, cd_find_next
        .word   0x1106, cd_close
        .word   0x1108, cd_read
        .word   0x1121, cd_seek_end
        .word   0x110C, cd_disk_space
        .word   0x1500, cd_x_count
        .word   0x1501, cd_x_list
        .word   0x1502, cd_x_name
        .word   0x1503, cd_x_name
        .word   0x1504, cd_x_name
        .word   0x1505, cd_x_descriptor
        .word   0x1508, cd_x_read
        .word   0x150B, cd_x_check
        .word   0x150C, cd_x_version
        .word   0x150D, cd_x_letters
        .word   0x150F, cd_x_dir_entry
        .word   0x1510, cd_x_request
cd_services_end:
        .size   cd_services, . - cd_services

// The drive whose prefix begins the SDA's first-filename buffer (or, from
// cd_by_prefix, the far path in EAX) selected: SI = the drive (near call);
// else the call ends, passed on or failed.
cd_by_path:
        movl    _ZN2cd1gE+16, %eax
cd_by_prefix:
        movzwl  %bx, %edx
        call    cd_select_by_prefix
        testb   %al, %al
        jz      cd_done
        jmp     cd_current

// CdWalkPath for the drive at SI: AX the error (ZF set for none), DI the
// node (near call).
cd_walk:
        leaw    -4(%bp), %dx
        movzwl  %dx, %edx
        movzwl  %si, %eax
        call    cd_walk_path
        movw    -4(%bp), %di
        testw   %ax, %ax
        ret

// WalkDirectory for the drive at SI over CX bytes of the path at EDX, the
// directory to BP-4: AX the error, ZF set for none (near call).
cd_walk_dir:
        movzwl  %cx, %ecx
        leaw    -4(%bp), %ax
        pushw   $0
        pushw   %ax
        movzwl  %si, %eax
        call    cd_walk_directory
        addw    $4, %sp
        testw   %ax, %ax
        ret

// FS:DI = the caller's ES:BX (near call).
cd_caller_esbx:
        movw    32(%bx), %fs
        movw    16(%bx), %di
        ret

// AX=1105h change directory: the path must name a directory.
cd_chdir:
        call    cd_by_path
        call    cd_walk
        cmpw    $0x15, %ax
        je      cd_fail
        testw   %ax, %ax
        jnz     1f
        cmpb    $0x10, 11(%di)
        je      cd_ok0
1:      movw    $3, %ax                 // kPathNotFound
        jmp     cd_fail

// AX=110Fh get attributes: AX = the entry's attribute.
cd_attributes:
        call    cd_by_path
        call    cd_walk
        jnz     cd_fail
        movzbw  11(%di), %ax
        jmp     cd_ok

// AX=1116h open, AX=112Eh extended open.
cd_open:
        call    cd_by_path
        xorw    %cx, %cx
        cmpb    $0x2E, 28(%bx)
        jne     1f
        incw    %cx
1:      movzwl  %si, %eax
        movzwl  %bx, %edx
        call    cd_open_file
        jmp     cd_done

// AX=112Dh: ours, nothing to do.
cd_by_path_ok:
        call    cd_by_path
        jmp     cd_ok0

// AX=110Ch disk space of the drive whose CDS is at the caller's ES:DI:
// AX=1 sector a cluster, BX the volume's blocks (at most FFFFh), CX=2,048
// bytes a sector, DX=0 free.
cd_disk_space:
        movw    32(%bx), %ax
        shll    $16, %eax
        movw    (%bx), %ax
        call    cd_by_prefix
        movl    24(%si), %eax
        cmpl    $0xFFFF, %eax
        jbe     1f
        movw    $0xFFFF, %ax
1:      movw    %ax, 16(%bx)
        movw    $2048, 24(%bx)
        movw    $0, 20(%bx)
        movw    $1, %ax
        jmp     cd_ok

// AX=111Bh find first: the directory and name of the SDA's path (its last
// component the pattern, the search attribute from the SDA) into the search
// data block at BP-40, then the first match. The volume label is found
// alone (asked for alone, or with other entries in the root): the search
// data block then goes on over the root's entries. An empty name matches
// nothing; a failed walk leaves the block's drive byte in the SDA.
cd_find_first:
        call    cd_by_path              // SI: the drive
        leaw    -40(%bp), %di           // DI: the search data block
        movb    (%si), %al
        orb     $0xC0, %al
        movb    %al, (%di)
        movl    _ZN2cd1gE+16, %eax
        movl    $7, %edx
        leaw    -18(%bp), %cx           // the last component
        call    cd_split_path
        pushw   %si
        lfsw    _ZN2cd1gE+24, %si
        movb    %fs:(%si), %dl          // DL: the search attribute
        popw    %si
        movb    %dl, 12(%di)
        testb   $0x08, %dl
        jz      3f
        cmpb    $0x08, %dl
        je      1f
        cmpw    $7, %ax                 // in the root
        jne     3f
1:      andb    $0x1E, 12(%di)          // the label, then the root's entries
        movw    $3, 13(%di)
        leaw    72(%si), %ax
        movzwl  %ax, %eax
        movb    $0x08, %dl
        xorl    %ecx, %ecx
        call    cd_write_found
        pushw   %di
        incw    %di
        movw    $11, %cx
        movb    $'?', %al
        rep stosb
        popw    %di
        leaw    28(%si), %ax
        call    cd_sdb_range
        movw    %di, %si
        lesw    _ZN2cd1gE+20, %di
        movw    $21, %cx
        rep movsb
        jmp     cd_ok0
2:      movb    (%di), %dl              // failed: the drive byte to the SDA
        lesw    _ZN2cd1gE+20, %di
        movb    %dl, %es:(%di)
        jmp     cd_fail
3:      movw    $2, %dx                 // kFileNotFound: an empty name
        xchgw   %ax, %dx
        cmpb    $0, -18(%bp)
        je      2b
        xchgw   %ax, %dx
        subw    $8, %ax                 // the directory: the path from byte 8 up to the cut
        jae     4f
        xorw    %ax, %ax
4:      movw    %ax, %cx
        movl    _ZN2cd1gE+16, %edx
        addw    $8, %dx
        call    cd_walk_dir
        jnz     2b
        leaw    1(%di), %ax             // the pattern
        movl    $12, %edx
        leaw    -18(%bp), %cx
        call    cd_fcb_name
        movw    -4(%bp), %ax            // AX: the directory
        pushw   %bx
        movw    %ax, %bx
        movl    16(%bx), %edx
        popw    %bx
        movw    $1, 13(%di)             // the root has no "." and "..": from its third record
        cmpl    44(%si), %edx
        jne     5f
        movw    $3, 13(%di)
5:      call    cd_sdb_range
        call    cd_next_entry
        testb   $1, 36(%bx)
        jz      cd_done
        cmpw    $18, 28(%bx)            // no more files: none found
        jne     cd_done
        movw    $2, 28(%bx)
        jmp     cd_done

// The search data block at DI (SI: the drive) set to begin at the first
// block of the directory node at AX, for its blocks on the volume (at most
// FFFFh) (near call).
cd_sdb_range:
        pushw   %bx
        movw    %ax, %bx
        movl    16(%bx), %edx
        movl    %edx, 15(%di)
        movl    20(%bx), %ecx
        movzwl  %si, %eax
        call    cd_dir_blocks
        popw    %bx
        cmpl    $0xFFFF, %eax
        jbe     1f
        movw    $0xFFFF, %ax
1:      movw    %ax, 19(%di)
        ret

// CdFindNext for the drive at SI and the search data block at DI (near
// call).
cd_next_entry:
        movzwl  %si, %eax
        movzwl  %bx, %edx
        movzwl  %di, %ecx
        call    cd_find_next_from
        ret

// AX=111Ch find next: the search data block from the SDA; its drive byte
// names the drive (bit 6 set for ours).
cd_find_next:
        leaw    -40(%bp), %di
        movzwl  %di, %eax
        movl    _ZN2cd1gE+20, %edx
        movl    $21, %ecx
        calll   cd_far_in
        movb    (%di), %al
        testb   $0x40, %al
        jz      cd_pass
        andb    $0x1F, %al
        addb    $'A', %al
        call    cd_select
        decw    %ax
        jz      cd_pass                 // not ours
        jns     cd_done                 // unreadable
        call    cd_current
        call    cd_next_entry
        jmp     cd_done

// CdSelectDrive(AL, c): AX = 0 ready, 1 not ours, 2 unreadable (near call).
cd_select:
        movzwl  %bx, %edx
        call    cd_select_drive
        ret

// AL = the drive letter of the SFT at the caller's ES:DI (FS:DI) when one
// of our opens filled it (device information 8040h | drive); else the call
// is passed on (near call).
cd_sft_letter:
        movw    32(%bx), %fs
        movw    (%bx), %di
        movw    %fs:5(%di), %ax
        movw    %ax, %dx
        notw    %dx
        testw   $0x8040, %dx
        jnz     cd_pass
        andb    $0x1F, %al
        addb    $'A', %al
        ret

// AX=1106h close: counts the SFT's handles down; needs no disc.
cd_close:
        call    cd_sft_letter
        call    cd_find_drive
        testw   %ax, %ax
        jnz     cd_pass
        cmpw    $0, %fs:(%di)
        je      cd_ok0
        decw    %fs:(%di)
        jmp     cd_ok0

// The drive of the SFT at the caller's ES:DI selected, FS:DI the SFT
// again; not ours: passed on; unreadable: failed (near call).
cd_sft_select:
        call    cd_sft_letter
        call    cd_select
        decw    %ax
        jz      cd_pass
        jns     cd_done
        movw    32(%bx), %fs
        movw    (%bx), %di
        ret

// AX=1121h seek from the end: DX:AX = the size plus the signed CX:DX,
// kept between 0 and the size.
cd_seek_end:
        call    cd_sft_select
        movl    %fs:0x11(%di), %eax     // the size
        movw    24(%bx), %dx
        shll    $16, %edx
        movw    20(%bx), %dx
        testl   %edx, %edx
        jns     1f                      // at or past the end: the size
        addl    %edx, %eax
        jc      1f
        xorl    %eax, %eax              // before the start: 0
1:      movl    %eax, %edx
        shrl    $16, %edx
        movw    %dx, 20(%bx)
        jmp     cd_ok

// AX=1108h read CX bytes from the SFT's position into the DTA, no further
// than the size: whole blocks go straight to the caller's buffer in one
// READ LONG, a block the read begins or ends inside through the drive's
// buffer. CX = the bytes read; a failed device read fails the call
// (AX=15h) with the bytes before it counted. Frame: the first block at
// BP-32, the position BP-36, the bytes asked for BP-24, the DTA BP-28, the
// piece's destination BP-20, its length BP-16; DI the bytes done.
cd_read:
        call    cd_sft_select
        call    cd_current              // SI: the drive
        movl    %fs:0x19(%di), %eax
        movl    %eax, -32(%bp)
        movl    %fs:0x15(%di), %edx
        movl    %edx, -36(%bp)
        movl    %fs:0x11(%di), %eax
        xorl    %ecx, %ecx
        subl    %edx, %eax              // what the file has left
        jbe     1f
        movw    24(%bx), %cx
        cmpl    %ecx, %eax
        jae     1f
        movw    %ax, %cx
1:      movw    %cx, -24(%bp)
        lfsw    _ZN2cd1gE+12, %di
        movl    %fs:(%di), %eax
        movl    %eax, -28(%bp)
        xorw    %di, %di
2:      movw    -24(%bp), %cx
        subw    %di, %cx                // CX: left to read
        jbe     8f
        movzwl  -26(%bp), %eax          // the DTA plus what is done, normalised
        shll    $4, %eax
        movzwl  -28(%bp), %edx
        addl    %edx, %eax
        movzwl  %di, %edx
        addl    %edx, %eax
        movl    %eax, %edx
        shll    $12, %edx
        andw    $15, %ax
        movw    %ax, %dx
        movl    %edx, -20(%bp)
        movl    -36(%bp), %eax
        movw    %ax, %dx
        shrl    $11, %eax
        addl    -32(%bp), %eax          // EAX: the block
        andw    $2047, %dx              // DX: where in it
        jnz     4f
        cmpw    $2048, %cx
        jb      4f
        andw    $0xF800, %cx            // whole blocks
        movw    %cx, -16(%bp)
        shrw    $11, %cx
        movl    %eax, %edx
        movl    -20(%bp), %eax
        call    cd_read_long
        cmpw    $0x0100, %ax
        jne     8f
        jmp     6f
4:      pushw   %dx
        pushw   %cx
        call    cd_read_sector
        popw    %cx
        popw    %dx
        testw   %ax, %ax
        jnz     8f
        movw    $2048, %ax
        subw    %dx, %ax                // the rest of the block
        cmpw    %cx, %ax
        jbe     5f
        movw    %cx, %ax                // or less, what is left
5:      movw    %ax, -16(%bp)
        movzwl  %ax, %ecx
        addw    64(%si), %dx
        movzwl  %dx, %edx
        movl    -20(%bp), %eax
        calll   cd_far_out
6:      movzwl  -16(%bp), %eax
        addl    %eax, -36(%bp)
        addw    %ax, %di
        jmp     2b
8:      movw    %di, 24(%bx)            // CX: the bytes read
        movw    32(%bx), %fs
        movw    (%bx), %di
        movl    -36(%bp), %eax
        movl    %eax, %fs:0x15(%di)
        movw    24(%bx), %ax
        cmpw    -24(%bp), %ax
        jb      cd_not_ready
        jmp     cd_ok0

// ---- AH=15h: the CD-ROM extension services; CX names a drive as a
// number (0 = A:) ----

// The drive CX names selected: ZF set when it is ours and its disc can be
// read (near call).
cd_select_cx:
        movw    24(%bx), %ax
        cmpw    $25, %ax
        ja      1f
        addb    $'A', %al
        call    cd_select
        testw   %ax, %ax
1:      ret

// AX=1500h: BX = the number of drives, CX = the first.
cd_x_count:
        movzbw  _ZN2cd1gE+8, %ax
        movw    %ax, 16(%bx)
        movb    _ZN2cd1gE+9, %al
        movw    %ax, 24(%bx)
        jmp     cd_ok_flags

// AX=1501h: for each drive its unit and its driver's header address (5
// bytes) at the caller's ES:BX; AX=150Dh: the drive numbers.
cd_x_list:
        movw    $2, %dx                 // DX: the byte to give: the unit, then the header
        jmp     1f
cd_x_letters:
        xorw    %dx, %dx                // the number alone
1:      movw    32(%bx), %es
        movw    16(%bx), %di
        movw    _ZN2cd1gE+4, %si
        movzbw  _ZN2cd1gE+8, %cx
        pushw   %bx
        movw    %dx, %bx
        jcxz    3f
2:      movb    (%bx,%si), %al
        stosb
        testw   %bx, %bx
        jz      4f
        movl    12(%si), %eax
        stosl
4:      addw    $84, %si
        loop    2b
3:      popw    %bx
        jmp     cd_ok_flags

// AX=150Ch: the version, 2.21.
cd_x_version:
        movw    $0x0215, 16(%bx)
        jmp     cd_ok_flags

// AX=150Bh: AX = FFh when CX is a drive of ours with a readable disc, else
// 0; BX = ADADh; the carry is left as it came.
cd_x_check:
        pushw   36(%bx)
        xorw    %si, %si
        call    cd_select_cx
        jnz     1f
        movw    $0xFF, %si
1:      popw    36(%bx)
        movw    %si, 28(%bx)
        movw    $0xADAD, 16(%bx)
        jmp     cd_done

// AX=1502h, 1503h, 1504h: the copyright, abstract or bibliographic file
// name of the volume, with its NUL, to the caller's ES:BX (ISO 9660: 37
// characters from 702 of the descriptor; High Sierra: 32 from 726, and no
// bibliographic name: zeros).
cd_x_name:
        call    cd_select_cx
        jnz     cd_not_ready
        call    cd_current
        cmpw    $-1, 4(%si)
        je      cd_not_ready
        movl    $16, %eax
        call    cd_read_sector
        testw   %ax, %ax
        jnz     cd_not_ready
        movw    32(%bx), %es
        movw    16(%bx), %di
        movb    28(%bx), %al
        subb    $2, %al                 // AL: which name
        movw    $37, %cx
        movw    $702, %dx
        cmpw    $1, 4(%si)              // kFormatIso
        je      1f
        movb    $32, %cl
        movw    $726, %dx
        cmpb    $2, %al
        jne     1f
        incw    %cx                     // zeros and the NUL
        xorb    %al, %al
        rep stosb
        jmp     cd_ok_flags
1:      mulb    %cl
        addw    %ax, %dx
        movw    64(%si), %si
        addw    %dx, %si
        rep movsb
        xorb    %al, %al
        stosb
        jmp     cd_ok_flags

// AX=1505h: the volume descriptor (DX=0: sector 16, AX=1; else sector 17,
// AX=FFh) to the caller's ES:BX; AX=1508h: DX sectors from SI:DI (none:
// nothing read). A read error: AX=21h, CF set.
cd_x_descriptor:
        call    cd_select_cx
        jnz     cd_not_ready
        movl    $16, %edx
        movw    $1, %di                 // DI: the answer
        movw    %di, %cx
        cmpw    $0, 20(%bx)
        je      1f
        incw    %dx
        movw    $0xFF, %di
        jmp     1f
cd_x_read:
        call    cd_select_cx
        jnz     cd_not_ready
        movw    $1, %di
        movw    20(%bx), %cx
        jcxz    2f
        movw    4(%bx), %dx
        shll    $16, %edx
        movw    (%bx), %dx
1:      movw    32(%bx), %ax
        shll    $16, %eax
        movw    16(%bx), %ax
        call    cd_read_long
        cmpw    $0x0100, %ax
        movw    $0x21, %ax              // kReadFault
        jne     cd_fail
2:      movw    %di, %ax
        jmp     cd_ok

// AX=150Fh: the directory record of the path at the caller's ES:BX (from
// the root, "\" first), without its length byte, to SI:DI; AX = the
// volume's format. Frame: the last component at BP-28, the name at BP-40,
// the directory at BP-4, the record at BP-8, the path at BP-12.
cd_x_dir_entry:
        call    cd_select_cx
        jnz     cd_not_ready
        call    cd_current
        movw    32(%bx), %ax
        shll    $16, %eax
        movw    16(%bx), %ax
        movl    %eax, -12(%bp)
        xorl    %edx, %edx
        leaw    -28(%bp), %cx
        call    cd_split_path
        movw    %ax, %cx                // CX: the cut
        lfsw    -12(%bp), %di
        movw    $2, %ax                 // kFileNotFound
        cmpb    $'\\', %fs:(%di)
        jne     cd_fail
        cmpb    $0, -28(%bp)
        je      cd_fail
        jcxz    1f
        decw    %cx
1:      movl    -12(%bp), %edx
        incw    %dx
        call    cd_walk_dir
        jnz     cd_fail
        leaw    -40(%bp), %ax
        movl    $12, %edx
        leaw    -28(%bp), %cx
        call    cd_fcb_name
        leaw    -8(%bp), %ax
        pushw   $0
        pushw   %ax
        movzwl  %si, %eax
        movl    -4(%bp), %edx
        leaw    -40(%bp), %cx
        call    cd_scan_directory
        testw   %ax, %ax
        jnz     cd_fail
        pushw   4(%si)                  // the format
        movw    4(%bx), %es
        movw    (%bx), %di
        movw    -8(%bp), %si
        lodsb
        movzbw  %al, %cx
        decw    %cx
        rep movsb
        popw    %ax
        jmp     cd_ok

// AX=1510h: the device request at the caller's ES:BX to the driver of
// drive CX (its unit filled in). An IOCTL INPUT media-changed answer other
// than "not changed" makes the volume unknown.
cd_x_request:
        movw    24(%bx), %ax
        cmpw    $25, %ax
        ja      cd_not_ready
        addb    $'A', %al
        call    cd_find_drive
        testw   %ax, %ax
        jnz     cd_not_ready
        call    cd_current
        call    cd_caller_esbx          // FS:DI: the request
        movb    2(%si), %al
        movb    %al, %fs:1(%di)
        movw    %fs, %cx
        shll    $16, %ecx
        movw    %di, %cx
        movl    16(%si), %eax
        movl    20(%si), %edx
        call    cd_device_call
        call    cd_caller_esbx
        cmpb    $3, %fs:2(%di)          // IOCTL INPUT
        jne     cd_ok_flags
        lfsw    %fs:0x0E(%di), %di      // its transfer buffer
        cmpb    $9, %fs:(%di)           // media changed
        jne     cd_ok_flags
        cmpb    $1, %fs:1(%di)          // not changed
        je      cd_ok_flags
        movw    $-1, 4(%si)
        jmp     cd_ok_flags
