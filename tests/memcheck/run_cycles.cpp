// A host that loads each built module by path and runs the same model several
// times, each run bracketed by simulation_setup and simulation_shutdown, with
// every catalogue function, their failure paths included.  Meant to run under
// valgrind memcheck (tests memcheck_*): memcheck reports any invalid access
// or undefined value, and after every simulation_shutdown the driver asks
// memcheck for the heap still in use, which must be what it was before the
// first run: nothing of the library's survives a run.  Without valgrind the
// same checks of results and of run state are made, so the program also runs
// under the sanitizers.
//
// The host's records are laid out here at the host's byte offsets, for the
// width the module announces; nothing of the library's headers is used.
//
// Usage: run_cycles MODULE...
#include <dlfcn.h>
#include <valgrind/memcheck.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

#define STDCALL __attribute__((stdcall))
typedef int32_t(STDCALL* OrvaneExternal)(void*, int32_t, uint32_t);
typedef int32_t(STDCALL* OneArg)(int32_t);
typedef int32_t(STDCALL* SetGv)(void*);
typedef int32_t(STDCALL* NoArg)();

constexpr double NA = -0x1p110;
constexpr int CYCLES = 3;
constexpr int STEPS = 40;

int failures = 0;
long messages = 0;

void expect(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "run_cycles: %s\n", what);
  ++failures;
}

int STDCALL on_message(int32_t, const char*) {
  ++messages;
  return 0;
}

// Fixed-size host memory: no allocation while the runs go on, so that the
// heap in use between runs is the library's alone to change.
struct HostArray {
  unsigned char values[8 * 64];
  unsigned char dims[108];
  unsigned char varg[12];
};

struct Host {
  int w = 8;  // bytes per real
  OrvaneExternal call_fn = nullptr;
  OneArg setup = nullptr, shutdown = nullptr;
  SetGv set_gv = nullptr;
  unsigned char gv[408] = {};
  static constexpr int MAX_ARRAYS = 32;
  HostArray arrays[MAX_ARRAYS];
  int used = 0;
  unsigned char slots[8 * 8] = {};

  void put(unsigned char* p, double v) const {
    if (w == 8) {
      std::memcpy(p, &v, 8);
    } else {
      float f = static_cast<float>(v);
      std::memcpy(p, &f, 4);
    }
  }
  double get(const unsigned char* p) const {
    if (w == 8) {
      double v;
      std::memcpy(&v, p, 8);
      return v;
    }
    float f;
    std::memcpy(&f, p, 4);
    return f;
  }
  void put_i32(unsigned char* p, int32_t v) { std::memcpy(p, &v, 4); }

  void init_gv(double dt) {
    std::memset(gv, 0, sizeof gv);
    put_i32(gv, 0x3F278CB1);
    put(gv + 32, 0.0);
    put(gv + 32 + w, dt);
    put(gv + 32 + 3 * w, 0.0);
    auto cb = on_message;
    std::memcpy(gv + (w == 8 ? 320 : 288), &cb, 4);
    put_i32(gv + (w == 8 ? 404 : 372), static_cast<int32_t>(0x872E1DF3u));
  }
  void set_time(double t) {
    put(gv + 32, t);
    put(gv + 32 + 3 * w, t);
  }
  double time() const { return get(gv + 32); }

  // An array over up to two dimensions (extents, family ids), row-major;
  // `offset` elements into another array's values makes a row of it.
  int array(int n, const int32_t* ext, const int32_t* fam, const double* v, int count, int share = -1,
            int offset = 0) {
    if (used == MAX_ARRAYS) {
      std::fprintf(stderr, "run_cycles: too many arrays\n");
      std::abort();
    }
    HostArray& a = arrays[used];
    std::memset(&a, 0, sizeof a);
    int32_t stride = 1;
    for (int k = n; k >= 1; --k) {
      put_i32(a.dims + 4 + 4 * k, ext[k - 1]);
      put_i32(a.dims + 36 + 4 * k, stride);
      put_i32(a.dims + 68 + 4 * k, fam[k - 1]);
      stride *= ext[k - 1];
    }
    int16_t ns = static_cast<int16_t>(n);
    std::memcpy(a.dims + 104, &ns, 2);
    unsigned char* values = share < 0 ? a.values : arrays[share].values + offset * w;
    for (int i = 0; i < count; ++i) put(values + i * w, v[i]);
    std::memcpy(a.varg, &values, 4);
    const unsigned char* d = a.dims;
    std::memcpy(a.varg + 8, &d, 4);
    return used++;
  }
  int vec(const double* v, int count, int32_t family = 1) {
    int32_t ext[1] = {count}, fam[1] = {family};
    return array(1, ext, fam, v, count);
  }
  double value(int a, int i) const {
    const unsigned char* values;
    std::memcpy(&values, arrays[a].varg, 4);
    return get(values + i * w);
  }

  // One call: vector arguments, then scalars.
  double run(uint32_t fn, std::initializer_list<int> vecs, std::initializer_list<double> reals = {}) {
    int i = 0;
    for (int a : vecs) {
      const unsigned char* p = arrays[a].varg;
      std::memcpy(slots + w * i, &p, 4);
      ++i;
    }
    for (double r : reals) put(slots + w * i++, r);
    expect(call_fn(slots, 0, fn) == 1, "orvane_external did not answer 1");
    return get(slots);
  }
};

enum { CONTROL, CONTROL_INIT, CONTROL_INFLOW, CONTROL_TRANSFER, COUNT, SHIFT, SS, SSMC, ADJUST, COPREV, LIFE };

// One run of a small model that uses every function, then its failure
// paths.  Returns the population counted at the end.
double one_run(Host& h) {
  h.init_gv(0.25);
  expect(h.set_gv(h.gv) == 1, "set_gv refused the record");
  expect(h.setup(0) == 1, "simulation_setup did not answer 1");
  h.used = 0;
  const double pop_v[] = {340, 110, 400}, gl_v[] = {1, 0.5, 1};
  const double inc_v[] = {0.3, 0.5, 0.2}, rem_v[] = {0.1, 0.05, 0.02}, mort_v[] = {0.01, 0.02, 0.1};
  int pop = h.vec(pop_v, 3), gl = h.vec(gl_v, 3);
  int inc = h.vec(inc_v, 3), rem = h.vec(rem_v, 3), mort = h.vec(mort_v, 3);
  int tgt = h.vec(pop_v, 3), src = h.vec(pop_v, 3), flow = h.vec(gl_v, 3), cum = h.vec(pop_v, 3);
  const double ilev_v[] = {100, 120, 60, 50, 400}, itig_v[] = {0.5, 0.5, 0.25, 0.25, 1};
  int ilev = h.vec(ilev_v, 5, 2), itig = h.vec(itig_v, 5, 2), init = h.vec(pop_v, 3);
  // Two condition rows over the groups: the target, its rates, and row 1 of each.
  int32_t ext2[2] = {2, 3}, fam2[2] = {3, 1};
  const double zero6[6] = {}, inc2_v[] = {0.3, 0.5, 0.2, 0, 0, 0}, rem2_v[] = {0.1, 0.05, 0.02, 0.2, 0.1, 0.05};
  const double prog2_v[] = {0.2, 0.3, 0.1, 0, 0, 0}, mort2_v[] = {0.01, 0.02, 0.1, 0.05, 0.06, 0.3};
  int t2 = h.array(2, ext2, fam2, zero6, 6), i2 = h.array(2, ext2, fam2, inc2_v, 6);
  int r2 = h.array(2, ext2, fam2, rem2_v, 6), p2 = h.array(2, ext2, fam2, prog2_v, 6);
  int m2 = h.array(2, ext2, fam2, mort2_v, 6);
  int t2b = h.array(2, ext2, fam2, zero6 + 3, 3, t2, 3), i2b = h.array(2, ext2, fam2, inc2_v + 3, 3, i2, 3);
  int r2b = h.array(2, ext2, fam2, rem2_v + 3, 3, r2, 3), p2b = h.array(2, ext2, fam2, prog2_v + 3, 3, p2, 3);
  int m2b = h.array(2, ext2, fam2, mort2_v + 3, 3, m2, 3);
  const double pp_v[] = {1, 2, 1};
  int pp = h.vec(pp_v, 3);

  for (int a : {pop, src, cum, init, tgt, t2, t2b}) h.run(SHIFT, {a});
  expect(h.run(CONTROL, {pop, gl}, {4.0, 0.0, 0.0}) == 340, "COHORT CONTROL result");
  h.run(CONTROL, {src, gl}, {0.0, 0.0, 0.0});
  h.run(CONTROL_INFLOW, {cum, gl, flow}, {0.0, 0.0, 1.0});
  h.run(CONTROL_INIT, {init, gl, ilev, itig}, {2.0, 0.0, 0.0, 0.0});
  for (int step = 0; step < STEPS; ++step) {
    h.set_time(h.time() + 0.25);
    for (int a : {pop, src, cum, init, tgt, t2, t2b}) h.run(SHIFT, {a});
    h.run(CONTROL, {pop, gl}, {4.0, 0.0, 0.0});
    h.run(CONTROL_TRANSFER, {src, gl, flow, pop}, {0.0, 0.0, 0.0});
    h.run(CONTROL_INFLOW, {cum, gl, flow}, {0.0, 0.0, 1.0});
    h.run(CONTROL_INIT, {init, gl, ilev, itig}, {2.0, 0.0, 0.0, 0.0});
    h.run(SS, {tgt, pop, inc, rem, mort, gl}, {0.0});
    h.run(SSMC, {t2, pop, i2, r2, p2, m2, gl});
    h.run(SSMC, {t2b, pop, i2b, r2b, p2b, m2b, gl});
    if (step % 8 == 3) h.run(ADJUST, {pop, tgt});
    h.run(COUNT, {pop}, {0.5, 2.0});
    h.run(COPREV, {inc, pp}, {1.0, 0.2, 0.4});
    h.run(LIFE, {mort, gl}, {3.0});
  }
  // Failure paths: no COHORT SHIFT, bad subscripts, missing population.
  int lone = h.vec(pop_v, 3), other = h.vec(gl_v, 3, 7);
  expect(h.run(CONTROL, {lone, gl}, {0.0, 0.0, 0.0}) == NA, "COHORT CONTROL without COHORT SHIFT");
  h.run(SHIFT, {lone});
  h.run(CONTROL, {lone, other}, {0.0, 0.0, 0.0});
  h.run(SS, {other, lone, inc, rem, mort, gl}, {0.0});
  h.run(ADJUST, {other, pp});
  h.run(COPREV, {inc, other}, {1.0, 0.2, 0.4});
  double counted = h.run(COUNT, {pop}, {0.0, INFINITY});
  expect(h.shutdown(0) == 1, "simulation_shutdown did not answer 1");
  expect(h.run(COUNT, {pop}, {0.0, INFINITY}) == NA, "a record survived simulation_shutdown");
  expect(h.shutdown(0) == 1, "second simulation_shutdown did not answer 1");
  return counted;
}

unsigned long heap_in_use() {
  unsigned long leaked = 0, dubious = 0, reachable = 0, suppressed = 0;
  VALGRIND_DO_QUICK_LEAK_CHECK;
  VALGRIND_COUNT_LEAKS(leaked, dubious, reachable, suppressed);
  (void)suppressed;
  return leaked + dubious + reachable;
}

bool run_module(const char* path, Host& h) {
  void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    std::fprintf(stderr, "run_cycles: cannot load %s: %s\n", path, dlerror());
    return false;
  }
  h.call_fn = reinterpret_cast<OrvaneExternal>(dlsym(module, "orvane_external"));
  h.setup = reinterpret_cast<OneArg>(dlsym(module, "simulation_setup"));
  h.shutdown = reinterpret_cast<OneArg>(dlsym(module, "simulation_shutdown"));
  h.set_gv = reinterpret_cast<SetGv>(dlsym(module, "set_gv"));
  NoArg version = reinterpret_cast<NoArg>(dlsym(module, "version_info"));
  if (!h.call_fn || !h.setup || !h.shutdown || !h.set_gv || !version) {
    std::fprintf(stderr, "run_cycles: %s lacks an export\n", path);
    return false;
  }
  h.w = version() == 0xC76A ? 4 : 8;
  unsigned long before = heap_in_use();
  double first = 0;
  for (int cycle = 0; cycle < CYCLES; ++cycle) {
    double counted = one_run(h);
    if (cycle == 0) first = counted;
    // The same model from the same start gives the same run: nothing of an
    // earlier run is left to change it.
    expect(std::memcmp(&counted, &first, sizeof counted) == 0, "a later run differs from the first");
    unsigned long now = heap_in_use();
    if (RUNNING_ON_VALGRIND && now != before) {
      std::fprintf(stderr, "run_cycles: %s: %lu bytes in use after simulation_shutdown, %lu before the run\n", path,
                   now, before);
      ++failures;
    }
  }
  std::printf("%s: %d runs, %ld messages, counted %.17g\n", path, CYCLES, messages, first);
  h.set_gv(nullptr);
  dlclose(module);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  static Host host;
  for (int i = 1; i < argc; ++i)
    if (!run_module(argv[i], host)) return 2;
  if (failures > 0) std::fprintf(stderr, "run_cycles: %d failures\n", failures);
  return failures == 0 ? 0 : 1;
}
