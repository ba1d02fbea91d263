// Host builds: port accesses go to a hook a test installs (see rt/io.h).
#include <rt/io.h>

#if !RT_DOS
namespace rt {
namespace {
PortRead g_read = nullptr;
PortWrite g_write = nullptr;
void* g_ctx = nullptr;
}  // namespace

void set_port_hooks(PortRead rd, PortWrite wr, void* ctx) {
  g_read = rd;
  g_write = wr;
  g_ctx = ctx;
}

uint32_t host_port_read(uint16_t port, unsigned size) {
  if (g_read) return g_read(g_ctx, port, size);
  return size == 1 ? 0xFFu : size == 2 ? 0xFFFFu : 0xFFFFFFFFu;
}

void host_port_write(uint16_t port, unsigned size, uint32_t v) {
  if (g_write) g_write(g_ctx, port, size, v);
}
}  // namespace rt
#endif
