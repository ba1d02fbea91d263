// Calls c_work in another segment without a gate; b_entry(1) returns 3.
extern "C" int c_work(int);
extern "C" int b_entry(int x) { return c_work(x) + 1; }
extern "C" int b_helper(int x) { return x * 3; }
