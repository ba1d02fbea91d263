// Whole PCs with DOS on the wire, stepped together by a Cluster.
#include <unistd.h>

#include <filesystem>

#include "fixture.h"
#include "vpc/pc.h"

using namespace nettest;

namespace {

// Two PCs run the same DOS program; each hears the other's hello, so each
// exits with the other's station number.
TEST(Cluster, TwoDosPcsGreetEachOther) {
  auto dir = std::filesystem::temp_directory_path() / ("vpc-cluster-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::filesystem::copy_file(BLOB_HELLO, dir / "HELLO.COM", std::filesystem::copy_options::overwrite_existing);
  vpc::Pc::Options o;
  o.dir = dir.string();
  vpc::Wire w;
  vpc::Pc a(o), b(o);
  vpc::PacketDriver da(a.machine(), w, {.mac = mac(1)});
  vpc::PacketDriver db(b.machine(), w, {.vector = 0x65, .mac = mac(2)});
  vpc::Cluster c(w);
  c.add(a, "HELLO.COM");
  c.add(b, "HELLO.COM");
  EXPECT_TRUE(c.run(5'000'000'000ull));
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(c.all_finished());
  for (int i = 0; i < 2; ++i) {
    const vpc::Pc::Result& r = c.result(i);
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(r.exit_code, 2 - i) << "PC " << i;
  }
  EXPECT_GE(da.stats().received, 1u);
  EXPECT_GE(db.stats().received, 1u);
  EXPECT_EQ(da.open_handles() + db.open_handles(), 0u);
  EXPECT_GT(c.slices(), 1u);
}

// After every slice each machine has reached the slice's end and gone only
// a little past it; a machine that is ahead waits until the slices catch up.
TEST(Cluster, MachinesAdvanceTogether) {
  static const uint8_t idle[] = {0xFB, 0xF4, 0xEB, 0xFC};
  vpc::Machine m1, m2;
  for (vpc::Machine* m : {&m1, &m2}) {
    m->write(vpc::linear(SEG, 0), idle, sizeof idle);
    m->set(vpc::Reg::SS, SEG);
    m->set(vpc::Reg::ESP, 0xFFFE);
    m->jump({SEG, 0});
  }
  m2.charge_ns(100'000);
  vpc::Cluster c(10'000);
  c.add(m1);
  c.add(m2);
  unsigned checked = 0;
  EXPECT_FALSE(c.run(300'000, [&] {
    uint64_t t = c.now_ns();
    EXPECT_GE(m1.now_ns(), t);
    EXPECT_LT(m1.now_ns(), t + 3000);
    EXPECT_GE(m2.now_ns(), t);
    EXPECT_LT(m2.now_ns(), std::max<uint64_t>(t, 100'000) + 3000);
    ++checked;
    return false;
  }));
  EXPECT_EQ(checked, 30u);
  EXPECT_FALSE(c.finished(0));
  EXPECT_FALSE(c.finished(1));
}

}  // namespace
