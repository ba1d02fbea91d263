// Broken on purpose: one instruction after the 80386 per function. dosck must
// name each of them.
#define ONE(name, text) extern "C" __attribute__((noinline)) void name() { asm volatile(text); }
ONE(f_bswap, "bswap %eax")
ONE(f_cmpxchg, "cmpxchg %ebx, %ecx")
ONE(f_xadd, "xadd %eax, %ebx")
ONE(f_cpuid, "cpuid")
ONE(f_cmov, "cmovz %eax, %ebx")
ONE(f_nop, "nopw (%eax)")
ONE(f_endbr, "endbr32")
ONE(f_rdtsc, "rdtsc")
ONE(f_cmpxchg8b, "cmpxchg8b (%esi)")
ONE(f_popcnt, "popcnt %eax, %ebx")
ONE(f_tzcnt, "tzcnt %eax, %ebx")
ONE(f_lzcnt, "lzcnt %eax, %ebx")
ONE(f_invlpg, "invlpg (%eax)")
ONE(f_wbinvd, "wbinvd")
extern "C" int dos_main(char*) {
  f_bswap(); f_cmpxchg(); f_xadd(); f_cpuid(); f_cmov(); f_nop(); f_endbr(); f_rdtsc();
  f_cmpxchg8b(); f_popcnt(); f_tzcnt(); f_lzcnt(); f_invlpg(); f_wbinvd();
  return 0;
}
