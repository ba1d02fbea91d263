// Speed of the virtual PC core in host terms (not a test; run by hand):
//   - guest instructions per host second: a loop without memory writes, and
//     one with a store, a push and a call per iteration (every guest store
//     takes the emulator's slow path, so stores dominate real programs),
//   - host ns per trap service round trip (INT n -> host service -> IRET),
//   - host ns per port access,
//   - host bytes per machine (host_bytes() and growth of the process RSS).
// Usage: bench_core_speed [scale]   (scale multiplies the loop counts)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <memory>
#include <vector>

#include "vpc/bios.h"
#include "vpc/machine.h"

using namespace vpc;
using Clock = std::chrono::steady_clock;

namespace {

// Code at 1000:0000, data and stack in 2000h.
void load(Machine& m, const std::vector<uint8_t>& code) {
  m.write(linear(0x1000, 0), code.data(), code.size());
  m.set(Reg::DS, 0x2000);
  m.set(Reg::ES, 0x2000);
  m.set(Reg::SS, 0x2000);
  m.set(Reg::ESP, 0xFFFE);
  m.jump({0x1000, 0});
}

// mov ecx, n; top: <body>; dec ecx; jnz top; out F4h, al; [tail]
std::vector<uint8_t> loop_with(uint32_t n, std::vector<uint8_t> body, std::vector<uint8_t> tail = {}) {
  std::vector<uint8_t> c = {0x66, 0xB9, uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
  size_t top = c.size();
  c.insert(c.end(), body.begin(), body.end());
  c.insert(c.end(), {0x66, 0x49});
  int rel = int(top) - int(c.size() + 2);
  c.insert(c.end(), {0x75, uint8_t(rel), 0xE6, 0xF4});
  c.insert(c.end(), tail.begin(), tail.end());
  return c;
}

double timed_run(Machine& m, Stop* s) {
  auto t0 = Clock::now();
  *s = m.run();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

long rss_kb() {
  FILE* f = fopen("/proc/self/statm", "r");
  long size = 0, res = 0;
  if (f) {
    if (fscanf(f, "%ld %ld", &size, &res) != 2) res = 0;
    fclose(f);
  }
  return res * (sysconf(_SC_PAGESIZE) / 1024);
}

// add ax, bx; mov bx, [si]; inc si; and si, 3FFh   (4 insns + 2 for the loop)
const std::vector<uint8_t> kNoStore = {0x01, 0xD8, 0x8B, 0x1C, 0x46, 0x81, 0xE6, 0xFF, 0x03};

}  // namespace

int main(int argc, char** argv) {
  double scale = argc > 1 ? atof(argv[1]) : 1.0;
  Stop s;

  {
    Machine m;
    Bios b(m);
    load(m, loop_with(uint32_t(10'000'000 * scale), kNoStore));
    double t = timed_run(m, &s);
    printf("loop, no stores:    %6.1f M guest insns/s (%llu insns in %.3f s; stop %d)\n", m.insns() / t / 1e6,
           (unsigned long long)m.insns(), t, int(s));
  }
  {
    // push ax; mov ax, [si]; add ax, bx; mov [si+2], ax; call f; pop ax; inc si; and si, 3FFh
    // f: mov bx, [400h]; inc bx; ret
    uint32_t n = uint32_t(1'000'000 * scale);
    std::vector<uint8_t> body = {0x50, 0x8B, 0x04, 0x01, 0xD8, 0x89, 0x44, 0x02, 0xE8, 0, 0,
                                 0x58, 0x46, 0x81, 0xE6, 0xFF, 0x03};
    std::vector<uint8_t> c = loop_with(n, body, {0x8B, 0x1E, 0x00, 0x04, 0x43, 0xC3});
    size_t call = 6 + 8, f = c.size() - 6;
    int16_t d = int16_t(f - (call + 3));
    c[call + 1] = uint8_t(d);
    c[call + 2] = uint8_t(d >> 8);
    Machine m;
    Bios b(m);
    load(m, c);
    double t = timed_run(m, &s);
    printf("loop, 3 stores in %llu: %4.1f M guest insns/s (%.0f host ns per iteration)\n",
           (unsigned long long)(m.insns() / n), m.insns() / t / 1e6, t / n * 1e9);
  }
  {
    Machine m;
    uint32_t n = uint32_t(200'000 * scale);
    m.set_service(0x60, [] {});
    load(m, loop_with(n, {0xCD, 0x60}));
    double t = timed_run(m, &s);
    printf("service round trip: %6.0f host ns per INT 60h -> host service -> IRET\n", t / n * 1e9);
  }
  {
    uint32_t n = uint32_t(1'000'000 * scale);
    Machine m, m2;
    load(m, loop_with(n, {0xE4, 0x21}));    // in al, 21h
    load(m2, loop_with(n, {0x88, 0xC0}));   // mov al, al
    double t = timed_run(m, &s), t2 = timed_run(m2, &s);
    printf("port access:        %6.0f host ns per IN (over a register move)\n", (t - t2) / n * 1e9);
  }
  {
    const int k = 20;
    long before = rss_kb();
    std::vector<std::unique_ptr<Machine>> ms;
    std::vector<std::unique_ptr<Bios>> bs;
    size_t hb = 0;
    for (int i = 0; i < k; ++i) {
      ms.push_back(std::make_unique<Machine>());
      bs.push_back(std::make_unique<Bios>(*ms.back()));
      load(*ms.back(), loop_with(100'000, kNoStore));
      ms.back()->run();
      hb += ms.back()->host_bytes();
    }
    long after = rss_kb();
    printf("memory:             host_bytes() %.0f KB per machine; process RSS grows %.0f KB per machine\n",
           hb / 1024.0 / k, double(after - before) / k);
  }
  return 0;
}
