// A host that loads a built module, lays out a small model through it and
// unloads it without simulation_shutdown, over and over (FreeLibrary,
// dlclose): the module must release its run state when it goes, so that
// the cycles leave the process's heap where it was.
//
// The heap in use is measured by the platform: on Windows the busy blocks of
// every heap of the process (HeapWalk), on Linux the allocator's bytes in use
// (mallinfo2), or under valgrind the blocks memcheck counts.  The first
// WARM_UP cycles are not counted: the loader keeps a few blocks of its own
// over the first loads and unloads of a module and its dependencies (search
// paths, deferred frees, thread-local slots), a bounded number the same
// however many loads follow (here: at most ten loads until it stops
// growing).  Without the release at unloading, each cycle leaves the run
// state behind (about 860 bytes here).
//
// The host's memory is static, so that nothing but the module and the loader
// changes the heap while the cycles run.
//
// Usage: unload_cycles CYCLES MODULE...
#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <malloc.h>
#include <valgrind/memcheck.h>
#endif

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

#define STDCALL __attribute__((stdcall))
typedef int32_t(STDCALL* OrvaneExternal)(void*, int32_t, uint32_t);
typedef int32_t(STDCALL* SetGv)(void*);
typedef int32_t(STDCALL* NoArg)();

constexpr int WARM_UP = 20;

enum : uint32_t { CONTROL = 0, SHIFT = 5, SS_PREVALENCE = 6, COPREVALENCE = 9 };

#if defined(_WIN32)
void* load(const char* path) { return reinterpret_cast<void*>(LoadLibraryA(path)); }
void* symbol(void* m, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(m), name));
}
void unload(void* m) { FreeLibrary(static_cast<HMODULE>(m)); }
// Whether the module is still mapped after its last unload.
bool still_loaded(const char* path) {
  HMODULE h = nullptr;
  return GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, path, &h) != 0;
}
// Bytes in busy blocks over every heap of the process.
long long heap_in_use() {
  static HANDLE heaps[256];
  DWORD n = GetProcessHeaps(256, heaps);
  long long busy = 0;
  for (DWORD i = 0; i < n && i < 256; ++i) {
    PROCESS_HEAP_ENTRY e;
    e.lpData = nullptr;
    HeapLock(heaps[i]);
    while (HeapWalk(heaps[i], &e))
      if (e.wFlags & PROCESS_HEAP_ENTRY_BUSY) busy += e.cbData;
    HeapUnlock(heaps[i]);
  }
  return busy;
}
#else
void* load(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
void* symbol(void* m, const char* name) { return dlsym(m, name); }
void unload(void* m) { dlclose(m); }
bool still_loaded(const char* path) {
  void* m = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  if (m != nullptr) dlclose(m);
  return m != nullptr;
}
long long heap_in_use() {
  if (RUNNING_ON_VALGRIND) {
    unsigned long leaked = 0, dubious = 0, reachable = 0, suppressed = 0;
    VALGRIND_DO_QUICK_LEAK_CHECK;
    VALGRIND_COUNT_LEAK_BLOCKS(leaked, dubious, reachable, suppressed);
    (void)suppressed;
    return static_cast<long long>(leaked + dubious + reachable);
  }
  return static_cast<long long>(mallinfo2().uordblks);
}
#endif

// The host's records for one width: a GV and a few one-dimensional arrays.
struct Host {
  int w = 8;  // bytes per real
  unsigned char gv[408];
  struct Arr {
    unsigned char values[8 * 8];
    unsigned char dims[108];
    unsigned char varg[12];
  } arrays[8];
  unsigned char slots[8 * 8];

  void put(unsigned char* p, double v) const {
    if (w == 8) {
      std::memcpy(p, &v, 8);
    } else {
      float f = static_cast<float>(v);
      std::memcpy(p, &f, 4);
    }
  }
  void put_i32(unsigned char* p, int32_t v) { std::memcpy(p, &v, 4); }
  void* vec(int i, const double* v, int n, int32_t family) {
    Arr& a = arrays[i];
    std::memset(&a, 0, sizeof a);
    put_i32(a.dims + 8, n);        // extent 1
    put_i32(a.dims + 40, 1);       // stride 1
    put_i32(a.dims + 72, family);  // family 1
    int16_t one = 1;
    std::memcpy(a.dims + 104, &one, 2);
    for (int k = 0; k < n; ++k) put(a.values + k * w, v[k]);
    unsigned char* values = a.values;
    unsigned char* dims = a.dims;
    std::memcpy(a.varg, &values, 4);
    std::memcpy(a.varg + 8, &dims, 4);
    return a.varg;
  }
  void init_gv(double t) {
    std::memset(gv, 0, sizeof gv);
    put_i32(gv, 0x3F278CB1);
    put(gv + 32, t);
    put(gv + 32 + w, 0.25);
    put(gv + 32 + 3 * w, t);
    put_i32(gv + (w == 8 ? 404 : 372), static_cast<int32_t>(0x872E1DF3u));
  }
  double call(OrvaneExternal fn, uint32_t index, void* const* vecs, int nv, const double* reals, int nr) {
    for (int i = 0; i < nv; ++i) std::memcpy(slots + w * i, &vecs[i], 4);
    for (int i = 0; i < nr; ++i) put(slots + w * (nv + i), reals[i]);
    fn(slots, 0, index);
    double r = 0;
    if (w == 8) std::memcpy(&r, slots, 8);
    else {
      float f;
      std::memcpy(&f, slots, 4);
      r = f;
    }
    return r;
  }
};

Host host;

// Loads the module, runs a few steps of a small model (two laid-out levels,
// a prevalence target, the coprevalence scratch) and unloads it without
// simulation_shutdown.  False if the module cannot be used or stays loaded.
bool cycle(const char* path) {
  void* m = load(path);
  if (m == nullptr) {
    std::fprintf(stderr, "unload_cycles: cannot load %s\n", path);
    return false;
  }
  OrvaneExternal fn = reinterpret_cast<OrvaneExternal>(symbol(m, "orvane_external"));
  SetGv set_gv = reinterpret_cast<SetGv>(symbol(m, "set_gv"));
  NoArg version = reinterpret_cast<NoArg>(symbol(m, "version_info"));
  if (fn == nullptr || set_gv == nullptr || version == nullptr) {
    std::fprintf(stderr, "unload_cycles: %s lacks an export\n", path);
    return false;
  }
  host.w = version() == 0xC76A ? 4 : 8;
  const double pop[] = {100, 200, 300}, tig[] = {1, 1, 2}, rate[] = {0.1, 0.2, 0.3}, zero[] = {0, 0, 0};
  const double one[] = {1, 1, 1};
  void* level = host.vec(0, pop, 3, 1);
  void* level2 = host.vec(1, pop, 3, 1);
  void* durations = host.vec(2, tig, 3, 1);
  void* target = host.vec(3, zero, 3, 1);
  void* rates = host.vec(4, rate, 3, 1);
  void* prev = host.vec(5, rate, 3, 7);
  void* progre = host.vec(6, one, 3, 7);
  for (int step = 0; step < 4; ++step) {
    host.init_gv(0.25 * step);
    set_gv(host.gv);
    const double control_args[] = {10, 0, 0}, ss_args[] = {0}, coprev_args[] = {1, 0.2, 0.4};
    for (void* l : {level, level2, target}) host.call(fn, SHIFT, &l, 1, nullptr, 0);
    void* c1[] = {level, durations};
    host.call(fn, CONTROL, c1, 2, control_args, 3);
    void* c2[] = {level2, durations};
    host.call(fn, CONTROL, c2, 2, control_args, 3);
    void* ss[] = {target, level, rates, rates, rates, durations};
    host.call(fn, SS_PREVALENCE, ss, 6, ss_args, 1);
    void* cp[] = {prev, progre};
    host.call(fn, COPREVALENCE, cp, 2, coprev_args, 3);
  }
  set_gv(nullptr);
  unload(m);
  if (still_loaded(path)) {
    std::fprintf(stderr, "unload_cycles: %s is still loaded after its last unload\n", path);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: unload_cycles CYCLES MODULE...\n");
    return 2;
  }
  int cycles = std::atoi(argv[1]);
  int failures = 0;
  for (int i = 2; i < argc; ++i) {
    for (int c = 0; c < WARM_UP; ++c)
      if (!cycle(argv[i])) return 2;
    long long before = heap_in_use();
    for (int c = 0; c < cycles; ++c)
      if (!cycle(argv[i])) return 2;
    long long after = heap_in_use();
    std::printf("%s: %d load, run, unload cycles; heap in use %lld before, %lld after\n", argv[i], cycles, before,
                after);
    if (after != before) ++failures;
  }
  return failures == 0 ? 0 : 1;
}
