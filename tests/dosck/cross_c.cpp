// Doubles the argument b_entry passes from segment B: 1 gives 2.
extern "C" int c_work(int x) { return x * 2; }
