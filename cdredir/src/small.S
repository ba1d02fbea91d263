// Small services of VALMORE's resident part as 16-bit code: the name
// conversion, the directory-record walk, the recording-date conversions,
// the cache's move to the front and the copies between near and far
// memory. The compiler's 386 code for them carries an operand- or
// address-size prefix on nearly every instruction; these take half the
// room or less. The host build (and its tests) uses the C++ forms beside
// their declarations; the bench runs these.
//
// Calls come from the compiler's code: arguments in EAX, EDX, ECX, the
// result in EAX (AL for bool), EBX, ESI, EDI, EBP kept whole, DF clear on
// entry and exit, ES = DS = SS = CS (tiny model), every near pointer's high
// half zero; entered with CALLL, left with RETL.
        .code16
        .text

// void cd::CdFcbName(char* dst, unsigned length, const uint8_t* src)
// 11 blanks; then "." or ".." for the one-byte names 00h and 01h; else the
// name up to '.', ';' or NUL (at most 11 characters) and, behind a '.', the
// extension into the last three places, upper-cased, never past `length`.
        .globl  _ZN2cd9CdFcbNameEPcjPKh
_ZN2cd9CdFcbNameEPcjPKh:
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
        retl

// const uint8_t* cd::CdNextRecord(const uint8_t* block, uint16_t size, uint16_t& off)
// The record at block+off when it lies wholly in the block (at least 34
// bytes, a name of 1 or more bytes inside it), off advanced past it; else 0.
        .globl  _ZN2cd12CdNextRecordEPKhtRt
_ZN2cd12CdNextRecordEPKhtRt:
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
        retl

// uint16_t cd::CdDosDate(const uint8_t* r): the DOS date of a recording
// date (years since 1900, month, day); a year before 1980 keeps only month
// and day.
        .globl  _ZN2cd9CdDosDateEPKh
_ZN2cd9CdDosDateEPKh:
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
1:      popl    %ebx
        retl

// uint16_t cd::CdDosTime(const uint8_t* r): the DOS time of a recording
// date (hour, minute, second at bytes 3 to 5).
        .globl  _ZN2cd9CdDosTimeEPKh
_ZN2cd9CdDosTimeEPKh:
        pushl   %ebx
        movw    %ax, %bx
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
        retl

// void cd::CdMoveToFront(Drive& d, DirNode* n): n out of the ring and in
// behind the root node (d.root at 28, next and prev at 28 and 32 of a node).
        .globl  _ZN2cd13CdMoveToFrontERNS_5DriveEPNS_7DirNodeE
_ZN2cd13CdMoveToFrontERNS_5DriveEPNS_7DirNodeE:
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        movw    %dx, %bx                // BX: n
        movl    32(%bx), %esi           // n->prev->next = n->next
        movl    28(%bx), %edi
        movl    %edi, 28(%si)
        movl    %esi, 32(%di)           // n->next->prev = n->prev
        addw    $28, %ax                // EAX: &d.root
        movw    %ax, %si
        movl    28(%si), %edi
        movl    %edi, 28(%bx)           // n->next = root.next
        movl    %eax, 32(%bx)           // n->prev = &root
        movl    %edx, 32(%di)           // root.next->prev = n
        movl    %edx, 28(%si)           // root.next = n
        popl    %edi
        popl    %esi
        popl    %ebx
        retl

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
        .globl  _ZN2cd9SplitPathEN2rt6FarPtrEtPc
_ZN2cd9SplitPathEN2rt6FarPtrEtPc:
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
        retl

// bool cd::CdOwnsPrefix(rt::FarPtr p, const Drive& d): p begins with the
// drive's prefix "\\L.\U." (d.letter at 1, d.unit at 2) followed by NUL or
// a backslash.
        .globl  _ZN2cd12CdOwnsPrefixEN2rt6FarPtrERKNS_5DriveE
_ZN2cd12CdOwnsPrefixEN2rt6FarPtrERKNS_5DriveE:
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
        retl

// int cd::CdFindDrive(uint8_t letter): 0 with the drive of that letter made
// current (cd::g: drives at 4, count at 8, cur_index at 10; a Drive is 88
// bytes, its letter at 1), 1 when none is ours.
        .globl  _ZN2cd11CdFindDriveEh
_ZN2cd11CdFindDriveEh:
        pushl   %ebx
        movw    _ZN2cd1gE+4, %bx
        xorw    %cx, %cx
1:      cmpb    _ZN2cd1gE+8, %cl
        jae     8f
        cmpb    %al, 1(%bx)
        je      2f
        addw    $88, %bx
        incw    %cx
        jmp     1b
2:      movb    %cl, _ZN2cd1gE+10
        xorl    %eax, %eax
        jmp     9f
8:      xorl    %eax, %eax
        incw    %ax
9:      popl    %ebx
        retl

// uint32_t cd::CdDirBlocks(const Drive& d, uint32_t first, uint32_t length)
// The blocks of `length` bytes from `first`, never past the volume's end
// (d.vol_blocks at 24); 0 for a first block outside the volume.
        .globl  _ZN2cd11CdDirBlocksERKNS_5DriveEjj
_ZN2cd11CdDirBlocksERKNS_5DriveEjj:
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
        retl

// void cd::FillNode(const Drive& d, DirNode& n, const uint8_t* rec,
//                   const char* name, uint32_t parent)
// The cache node for directory record `rec` (d.flags_off at 3; a node's
// attr at 11, time 12, date 14, first 16, length 20, parent 24); `name` and
// `parent` on the stack.
        .globl  _ZN2cd8FillNodeERKNS_5DriveERNS_7DirNodeEPKhPKcj
_ZN2cd8FillNodeERKNS_5DriveERNS_7DirNodeEPKhPKcj:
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
        movl    20(%esp), %eax
        movl    %eax, 24(%di)
        movw    16(%esp), %si           // SI: name
        leaw    18(%bx), %ax
        calll   _ZN2cd9CdDosTimeEPKh
        movw    %ax, 12(%di)
        leaw    18(%bx), %ax
        calll   _ZN2cd9CdDosDateEPKh
        movw    %ax, 14(%di)
        movw    $11, %cx
        rep movsb
        popl    %edi
        popl    %esi
        popl    %ebx
        retl

// bool cd::CdMatchName(const char* name, const char* pattern): the 11
// characters equal where the pattern has no '?'.
        .globl  _ZN2cd11CdMatchNameEPKcS1_
_ZN2cd11CdMatchNameEPKcS1_:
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
        retl

// AX = the next whole record in the buffer of the drive at SI from the
// offset at BP+12 (advanced past it), ZF set at the block's end (near call
// from a frame that keeps the offset there).
cd_next_in_block:
        movw    68(%si), %ax
        movw    $2048, %dx
        leaw    12(%bp), %cx
        calll   _ZN2cd12CdNextRecordEPKhtRt
        testw   %ax, %ax
        ret

// ZF clear when the name of the directory record at BX, in its
// 11-character form at BP+0, matches the pattern at DX (near call).
cd_record_matches:
        pushw   %dx
        movw    %bp, %ax
        movzbw  32(%bx), %dx
        leaw    33(%bx), %cx
        calll   _ZN2cd9CdFcbNameEPcjPKh
        popw    %dx
        movw    %bp, %ax
        calll   _ZN2cd11CdMatchNameEPKcS1_
        testb   %al, %al
        ret

// int cd::ScanDirectory(Drive& d, const DirNode& dir, const char* want,
//                       const uint8_t*& found)
// The first record of the directory's blocks (read into the drive's
// buffer, d.buffer at 68) whose 11-character name matches `want`, passing
// over associated files (file flags bit 2): 0 with `found` (on the stack)
// pointing into the buffer, kNotReady on a read error, kFileNotFound.
// Frame: the name at BP+0, the record offset at BP+12, want at BP+14, the
// block at BP+16, blocks left at BP+20.
        .globl  _ZN2cd13ScanDirectoryERNS_5DriveERKNS_7DirNodeEPKcRPKh
_ZN2cd13ScanDirectoryERNS_5DriveERKNS_7DirNodeEPKcRPKh:
        pushl   %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        subw    $24, %sp
        movw    %sp, %bp
        movw    %ax, %si                // SI: d
        movw    %cx, 14(%bp)
        movw    %dx, %bx
        movl    16(%bx), %edx           // dir.first
        movl    %edx, 16(%bp)
        movl    20(%bx), %ecx           // dir.length
        calll   _ZN2cd11CdDirBlocksERKNS_5DriveEjj
        movl    %eax, 20(%bp)
1:      subl    $1, 20(%bp)
        jb      7f
        movl    16(%bp), %eax
        calll   _ZN2cd12CdReadSectorEj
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
        movw    44(%bp), %bx
        movzwl  %di, %eax
        movl    %eax, (%bx)
        xorl    %eax, %eax
        jmp     9f
5:      incl    16(%bp)
        jmp     1b
6:      movl    $0x15, %eax             // kNotReady
        jmp     9f
7:      movl    $2, %eax                // kFileNotFound
9:      addw    $24, %sp
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        retl

// int cd::CdLookupName(Drive& d, DirNode* dir, const char* name, DirNode*& out)
// The entry `name` (a path component) of directory `dir`: from the cache
// when a node of that name was found in that directory, else from the disc
// into the least recently used node; the node moves to the front. 0 with
// `out` (on the stack) set, kPathNotFound when dir is no directory,
// kFileNotFound, kNotReady. Frame: the 11-character name at BP+0, the
// record at BP+12.
        .globl  _ZN2cd12CdLookupNameERNS_5DriveEPNS_7DirNodeEPKcRS3_
_ZN2cd12CdLookupNameERNS_5DriveEPNS_7DirNodeEPKcRS3_:
        pushl   %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        subw    $16, %sp
        movw    %sp, %bp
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
        calll   _ZN2cd9CdFcbNameEPcjPKh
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
        calll   _ZN2cd13ScanDirectoryERNS_5DriveERKNS_7DirNodeEPKcRPKh
        addw    $4, %sp
        testw   %ax, %ax
        jnz     9f
        movw    60(%si), %bx            // root.prev: the least recently used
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
        calll   _ZN2cd8FillNodeERKNS_5DriveERNS_7DirNodeEPKhPKcj
        addw    $8, %sp
4:      movzwl  %si, %eax
        movzwl  %bx, %edx
        calll   _ZN2cd13CdMoveToFrontERNS_5DriveEPNS_7DirNodeE
        movw    36(%bp), %di
        movzwl  %bx, %eax
        movl    %eax, (%di)
        xorl    %eax, %eax
9:      addw    $16, %sp
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        retl

// int cd::WalkComponents(Drive& d, rt::FarPtr s, uint16_t len, DirNode*& out)
// Follows the backslash-separated components of the first `len` bytes at s
// (or up to a NUL) from the root, each cut to 12 characters. A component
// missing on the way is a missing path. Frame: the component at BP+0, the
// node at BP+14, len at BP+18, s's segment at BP+20, d at BP+22.
        .globl  _ZN2cd14WalkComponentsERNS_5DriveEN2rt6FarPtrEtRPNS_7DirNodeE
_ZN2cd14WalkComponentsERNS_5DriveEN2rt6FarPtrEtRPNS_7DirNodeE:
        pushl   %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        subw    $24, %sp
        movw    %sp, %bp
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
        calll   _ZN2cd12CdLookupNameERNS_5DriveEPNS_7DirNodeEPKcRS3_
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
7:      movw    44(%bp), %bx
        movl    14(%bp), %eax
        movl    %eax, (%bx)
        xorl    %eax, %eax
9:      addw    $24, %sp
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        retl

// Device requests to the current drive. cd::g: drives at 4, cur_index at
// 10, the media-changed block at 34, the request block at 36; a Drive: unit
// at 2, strategy at 16, interrupt at 20, buffered sector at 64, buffer at
// 68.
        .set    cd_g_media, _ZN2cd1gE + 34
        .set    cd_g_req, _ZN2cd1gE + 36

// SI = the current drive (near call; registers but SI kept).
cd_current:
        pushw   %ax
        movb    _ZN2cd1gE+10, %al
        movb    $88, %ah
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
        calll   cd_device_call
        ret

// Drive& cd::Current(): the drive selected last.
        .globl  _ZN2cd7CurrentEv
_ZN2cd7CurrentEv:
        pushl   %esi
        call    cd_current
        movzwl  %si, %eax
        popl    %esi
        retl

// uint16_t cd::CdReadLong(rt::FarPtr dst, uint32_t sector, uint16_t count)
// READ LONG (cooked, HSG) of `count` sectors from `sector` to dst: the
// status word.
        .globl  _ZN2cd10CdReadLongEN2rt6FarPtrEjt
_ZN2cd10CdReadLongEN2rt6FarPtrEjt:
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
        retl

// int16_t cd::CdMediaChanged(): IOCTL INPUT media changed: 1 not changed,
// -1 changed, 0 not known (the answer cleared before the call, and any
// status but a clean "done" leaves it unknown).
        .globl  _ZN2cd14CdMediaChangedEv
_ZN2cd14CdMediaChangedEv:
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
        retl

// int cd::CdReadSector(uint32_t sector): the sector in the current drive's
// buffer (read unless it is there already): 0, or 1 on a read error (the
// buffer then holds no sector).
        .globl  _ZN2cd12CdReadSectorEj
_ZN2cd12CdReadSectorEj:
        pushl   %esi
        call    cd_current
        movl    %eax, %edx
        xorl    %eax, %eax
        cmpl    $-1, %edx
        je      1f
        cmpl    %edx, 64(%si)
        je      9f
1:      pushw   %ds                     // dst: DS:buffer
        pushw   68(%si)
        popl    %eax
        movw    $1, %cx
        pushl   %edx
        calll   _ZN2cd10CdReadLongEN2rt6FarPtrEjt
        popl    %edx
        cmpw    $0x0100, %ax
        je      2f
        orl     $-1, %edx               // nothing buffered
        movw    $1, %ax
2:      movl    %edx, 64(%si)
        cmpw    $1, %ax
        je      9f
        xorl    %eax, %eax
9:      popl    %esi
        retl

// void cd::CdRecogniseVolume(Drive& d): the drive's buffer holds sector 16.
// The cache is emptied (names blank, no parent, the ring relinked behind
// the root) and the root and label cleared; then a primary descriptor of
// 2,048-byte blocks whose root record fits and lies inside the volume sets
// the format, the file-flags offset, the volume size, the root node and
// the label. ISO 9660: type 1 and "CD001" at byte 0, the root record at
// 156; High Sierra: type 1 and "CDROM" at byte 8 and every field 8 bytes
// further on, the root record at 180. Drive: flags_off 3, format 4,
// vol_blocks 24, root 28 (name, attr 39, time 40, date 42, first 44,
// length 48, parent 52, prev 60), buffer 68, nodes 72, label 76.
        .globl  _ZN2cd17CdRecogniseVolumeERNS_5DriveE
_ZN2cd17CdRecogniseVolumeERNS_5DriveE:
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        movw    %ax, %bx                // BX: d
        leaw    28(%bx), %dx            // DX: the node before, from the root on
        movw    72(%bx), %di            // DI: the cache nodes
        movw    $10, %cx
1:      pushw   %cx
        pushw   %di
        movw    $11, %cx
        movb    $' ', %al
        rep stosb
        popw    %di
        popw    %cx
        orl     $-1, 24(%di)            // no parent
        movzwl  %dx, %eax
        movl    %eax, 32(%di)           // n->prev = prev
        movw    %dx, %si
        movzwl  %di, %eax
        movl    %eax, 28(%si)           // prev->next = n
        movw    %di, %dx
        addw    $36, %di
        loop    1b
        movw    %dx, %si
        leaw    28(%bx), %ax
        movzwl  %ax, %eax
        movl    %eax, 28(%si)           // last->next = &root
        movzwl  %dx, %eax
        movl    %eax, 60(%bx)           // root.prev = last
        leaw    28(%bx), %di            // the root: blank name, a directory, zeros
        movw    $11, %cx
        movb    $' ', %al
        rep stosb
        movb    $0x10, %al
        stosb
        xorw    %ax, %ax
        movw    $8, %cx
        rep stosw
        leaw    76(%bx), %di            // a blank label
        movw    $11, %cx
        movb    $' ', %al
        rep stosb
        xorl    %eax, %eax
        movl    %eax, 24(%bx)
        movw    $-1, 4(%bx)             // kFormatUnknown
        movw    68(%bx), %si            // SI: the descriptor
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
        calll   _ZN2cd9CdDosTimeEPKh
        movw    %ax, 40(%bx)
        leaw    18(%di), %ax
        calll   _ZN2cd9CdDosDateEPKh
        movw    %ax, 42(%bx)
        addw    $40, %si                // the label: up to a NUL, 11 at most
        leaw    76(%bx), %di
        movw    $11, %cx
4:      lodsb
        testb   %al, %al
        je      9f
        stosb
        loop    4b
9:      popl    %edi
        popl    %esi
        popl    %ebx
        retl

// int cd::CdSelectDrive(uint8_t letter, Call& c): the drive of that letter
// made current. After more than 128 idle ticks (a 32-bit difference) the
// driver is asked whether the disc changed; anything but "not changed"
// makes the volume unknown, and an unknown volume is read again from
// sector 16. 0 ready, 1 not ours, 2 unreadable (c: AX=15h, CF set). A
// Drive's tick count at 8; a Call's AX at 28, FLAGS at 36.
        .globl  _ZN2cd13CdSelectDriveEhRNS_4CallE
_ZN2cd13CdSelectDriveEhRNS_4CallE:
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        movw    %dx, %di                // DI: c
        calll   _ZN2cd11CdFindDriveEh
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
        calll   _ZN2cd14CdMediaChangedEv
        cmpw    $1, %ax
        je      1f
        movw    $-1, 4(%si)
1:      cmpw    $-1, 4(%si)
        jne     3f
        orl     $-1, 64(%si)
        movl    $16, %eax
        calll   _ZN2cd12CdReadSectorEj
        testw   %ax, %ax
        jz      2f
        movw    $0x15, 28(%di)          // kNotReady
        orb     $1, 36(%di)
        movl    $2, %eax
        jmp     9f
2:      movzwl  %si, %eax
        calll   _ZN2cd17CdRecogniseVolumeERNS_5DriveE
3:      movl    %ebx, 8(%si)
        xorl    %eax, %eax
9:      popl    %edi
        popl    %esi
        popl    %ebx
        retl

// void cd::WriteFound(const char* name, uint8_t attr, const uint8_t* rec)
// The found entry 21 bytes into the current DTA (cd::g.dos.dta at 12: the
// SDA's pointer to it): name, attribute, and the time, date and size of
// directory record `rec`, or zeros without one (the volume label); the
// entry's other bytes are left as they were.
        .globl  _ZN2cd10WriteFoundEPKchPKh
_ZN2cd10WriteFoundEPKchPKh:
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
        calll   _ZN2cd9CdDosTimeEPKh
        stosw
        leaw    18(%bx), %ax
        calll   _ZN2cd9CdDosDateEPKh
        stosw
        movl    10(%bx), %eax
        jmp     2f
1:      stosw
        stosw
2:      movl    %eax, %es:2(%di)
        popw    %es
        popl    %edi
        popl    %esi
        popl    %ebx
        retl

// bool cd::SelectByPrefix(rt::FarPtr path, Call& c): the drive of a call
// whose path (or CDS) begins with one of our prefixes selected. False when
// the call is not ours (g.pass set) or failed (CF set).
        .globl  _ZN2cd14SelectByPrefixEN2rt6FarPtrERNS_4CallE
_ZN2cd14SelectByPrefixEN2rt6FarPtrERNS_4CallE:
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
        calll   _ZN2cd11CdFindDriveEh
        testw   %ax, %ax
        jnz     8f
        calll   _ZN2cd7CurrentEv
        movl    %eax, %edx
        movl    %ebx, %eax
        calll   _ZN2cd12CdOwnsPrefixEN2rt6FarPtrERKNS_5DriveE
        testb   %al, %al
        jz      8f
        popw    %ax
        pushw   %ax
        movzwl  %si, %edx
        calll   _ZN2cd13CdSelectDriveEhRNS_4CallE
        testw   %ax, %ax
        setz    %al
        movzbl  %al, %eax
        jmp     9f
8:      movb    $1, _ZN2cd1gE           // g.pass
        xorl    %eax, %eax
9:      popw    %cx
        popl    %esi
        popl    %ebx
        retl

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
        addw    $88, %si
        loop    1b
9:      popw    %es
        popl    %edi
        popl    %esi
        retl

// int cd::CdWalkPath(Drive& d, DirNode*& out): the path in the SDA's
// first-filename buffer (cd::g.dos.fname at 16), "\\L.\U." and then the
// components from byte 8 on; the root when nothing follows the prefix.
        .globl  _ZN2cd10CdWalkPathERNS_5DriveERPNS_7DirNodeE
_ZN2cd10CdWalkPathERNS_5DriveERPNS_7DirNodeE:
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
        calll   _ZN2cd14WalkComponentsERNS_5DriveEN2rt6FarPtrEtRPNS_7DirNodeE
        addw    $4, %sp
9:      popl    %ebx
        retl

// int cd::WalkDirectory(Drive& d, rt::FarPtr s, uint16_t len, DirNode*& dir)
// The directory named by the first `len` bytes at s (the root when 0): 0,
// kNotReady, or kPathNotFound for anything missing or not a directory.
        .globl  _ZN2cd13WalkDirectoryERNS_5DriveEN2rt6FarPtrEtRPNS_7DirNodeE
_ZN2cd13WalkDirectoryERNS_5DriveEN2rt6FarPtrEtRPNS_7DirNodeE:
        pushl   %ebx
        movw    8(%esp), %bx            // BX: &dir
        pushl   %eax
        addw    $28, %ax
        movl    %eax, (%bx)             // the root
        popl    %eax
        testw   %cx, %cx
        jz      1f
        pushw   $0
        pushw   %bx
        calll   _ZN2cd14WalkComponentsERNS_5DriveEN2rt6FarPtrEtRPNS_7DirNodeE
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
        retl

// void cd::CdOpen(Drive& d, Call& c, bool extended): open (and extended
// open, CX=1 "opened") of the file named in the SDA: the SFT at the
// caller's ES:DI filled (mode bit 1, attribute, device information 8040h
// | drive, time and date, size, position 0, first block, the 11-character
// name), the rest of it left as it was. A directory is no file. A Call's
// DI at 0, CX at 24, AX at 28, ES at 32, FLAGS at 36.
        .globl  _ZN2cd6CdOpenERNS_5DriveERNS_4CallEb
_ZN2cd6CdOpenERNS_5DriveERNS_4CallEb:
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        movw    %dx, %bx                // BX: c
        movb    (%eax), %dl             // DL: the drive number
        movb    %cl, %dh                // DH: extended
        pushw   %dx
        subw    $4, %sp                 // the node
        movzwl  %sp, %edx
        calll   _ZN2cd10CdWalkPathERNS_5DriveERPNS_7DirNodeE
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
        retl

// void cd::CdFindNext(Drive& d, Call& c, SdbRec& s): the next entry from
// the search data block s (pattern at 1, attribute 12, the 1-based record
// to look at next 13, block 15, blocks left 19) into the found entry, and
// the block back to the SDA (cd::g.dos.sdb at 20). Associated files are
// passed over, hidden files and directories need their attribute bit. None
// left: AX=18 (no more files), CF set; a read error: AX=15h, CF set, the
// block not written back. A block outside the volume is never read.
// Frame: the name at BP+0, the record offset at BP+12, c at BP+14, the
// record count at BP+16.
        .globl  _ZN2cd10CdFindNextERNS_5DriveERNS_4CallERNS_6SdbRecE
_ZN2cd10CdFindNextERNS_5DriveERNS_4CallERNS_6SdbRecE:
        pushl   %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        subw    $18, %sp
        movw    %sp, %bp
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
        calll   _ZN2cd12CdReadSectorEj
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
        calll   _ZN2cd10WriteFoundEPKchPKh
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
9:      addw    $18, %sp
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        retl
