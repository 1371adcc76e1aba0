// A module that writes where a library must not: it loads the real module
// (ORVEXT_LIBRARY_DOUBLE), passes every export through to it, and after one
// chosen orvane_external call of a run changes one byte that the call was
// not given to write.  The host's checks must find the change and name that
// call, whichever way it checks.  Linux only (it loads the module with
// dlopen).
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#define WILD_EXPORT extern "C" __attribute__((visibility("default")))
#define WILD_STDCALL __attribute__((stdcall))

namespace {

typedef int32_t(WILD_STDCALL* External)(void*, int32_t, uint32_t);
typedef int32_t(WILD_STDCALL* Definition)(int32_t, int32_t*, int32_t*, int32_t*, int32_t*, int32_t*, int32_t*,
                                          int32_t*, int32_t*, int32_t*, int32_t*);
typedef int32_t(WILD_STDCALL* OneArg)(int32_t);
typedef int32_t(WILD_STDCALL* NoArg)();
typedef int16_t(WILD_STDCALL* ShortNoArg)();
typedef int32_t(WILD_STDCALL* SetGv)(void*);

struct Real {
  External orvane_external;
  Definition user_definition;
  NoArg version_info;
  ShortNoArg funcversion_info;
  SetGv set_gv;
  OneArg simulation_setup, simulation_shutdown;
};

void* symbol(void* handle, const char* name) {
  void* p = dlsym(handle, name);
  if (p == nullptr) {
    std::fprintf(stderr, "wild module: the real module has no %s\n", name);
    std::abort();
  }
  return p;
}

const Real& real() {
  static const Real r = [] {
    const char* path = std::getenv("ORVEXT_LIBRARY_DOUBLE");
    void* h = path != nullptr ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
    if (h == nullptr) {
      std::fprintf(stderr, "wild module: cannot load ORVEXT_LIBRARY_DOUBLE (%s)\n", path ? path : "not set");
      std::abort();
    }
    return Real{reinterpret_cast<External>(symbol(h, "orvane_external")),
                reinterpret_cast<Definition>(symbol(h, "user_definition")),
                reinterpret_cast<NoArg>(symbol(h, "version_info")),
                reinterpret_cast<ShortNoArg>(symbol(h, "funcversion_info")),
                reinterpret_cast<SetGv>(symbol(h, "set_gv")),
                reinterpret_cast<OneArg>(symbol(h, "simulation_setup")),
                reinterpret_cast<OneArg>(symbol(h, "simulation_shutdown"))};
  }();
  return r;
}

// Which byte to change, after which call.
int kind = 0;              // 0 none; 1 before slot 0's elements; 2 slot `slot`; 3 the GV's host data
uint32_t function = 0;     // the function index of the call ...
int occurrence = 0;        // ... and which of its calls since simulation_setup (1 = the first)
int slot = 0;              // kind 2: the slot, 8 bytes each (double)
int seen = 0;              // calls of `function` since simulation_setup
unsigned char* gv = nullptr;

uint32_t word_at(const void* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

// Kind 1: the byte before the first element of the vector in slot 0;
// kind 2: the first byte of slot `s`; kind 3: the GV byte right after its
// head sentinel.  After the n-th call of function index f in every run.
WILD_EXPORT void wild_configure(int k, uint32_t f, int n, int s) {
  kind = k;
  function = f;
  occurrence = n;
  slot = s;
}

WILD_EXPORT int32_t WILD_STDCALL orvane_external(void* slots, int32_t ignored, uint32_t index) {
  unsigned char* values = reinterpret_cast<unsigned char*>(static_cast<uintptr_t>(
      word_at(reinterpret_cast<const void*>(static_cast<uintptr_t>(word_at(slots))))));  // slot 0's VectorArg
  int32_t r = real().orvane_external(slots, ignored, index);
  if (kind == 0 || index != function || ++seen != occurrence) return r;
  if (kind == 1) values[-1] ^= 0xFF;
  if (kind == 2) static_cast<unsigned char*>(slots)[8 * slot] ^= 0xFF;
  if (kind == 3 && gv != nullptr) gv[4] ^= 0xFF;
  return r;
}

WILD_EXPORT int32_t WILD_STDCALL user_definition(int32_t position, int32_t* a, int32_t* b, int32_t* c, int32_t* d,
                                                  int32_t* e, int32_t* f, int32_t* g, int32_t* h, int32_t* i,
                                                  int32_t* j) {
  return real().user_definition(position, a, b, c, d, e, f, g, h, i, j);
}
WILD_EXPORT int32_t WILD_STDCALL version_info() { return real().version_info(); }
WILD_EXPORT int16_t WILD_STDCALL funcversion_info() { return real().funcversion_info(); }
WILD_EXPORT int32_t WILD_STDCALL set_gv(void* g) {
  gv = static_cast<unsigned char*>(g);
  return real().set_gv(g);
}
WILD_EXPORT int32_t WILD_STDCALL simulation_setup(int32_t x) {
  seen = 0;
  return real().simulation_setup(x);
}
WILD_EXPORT int32_t WILD_STDCALL simulation_shutdown(int32_t x) { return real().simulation_shutdown(x); }
