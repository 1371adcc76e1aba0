/*
 * Lets one program drive two builds of the library through the same table of calls.
 * take_module_paths fills in the paths, load_module then opens a path and looks up its three
 * exports, and calls_of hands out functions that pack their arguments into slots and jump through
 * those exports. All of them share the global modules array, which is read at the time of each
 * call, so a module must be loaded before its calls are used. On top of this, NotDueShift prepares
 * one cheap call for timing and same_results runs both builds in step and compares them.
 */
#include "modules.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace bench {

Module modules[2];

namespace {

#ifdef _WIN32
void* open_module(const std::string& path) { return reinterpret_cast<void*>(LoadLibraryA(path.c_str())); }
void* find_export(void* handle, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}
std::string load_error() { return "error " + std::to_string(GetLastError()); }
#else
// RTLD_LOCAL keeps the module's symbols out of the global scope, so two builds exporting the same
// names do not bind to each other. RTLD_NOW makes an unresolved symbol fail here and not in the
// middle of a run.
void* open_module(const std::string& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }
void* find_export(void* handle, const char* name) { return dlsym(handle, name); }
// Call it only right after a failed open: dlerror returns null when no error is pending, and a
// string cannot be built from null.
std::string load_error() { return dlerror(); }
#endif

// The argument slots of the double-precision build: 8 bytes each, a vector
// argument as a VectorArg pointer in the first 4.
struct Slots {
  unsigned char bytes[8 * 8] = {};
  // Copies the pointer itself, not what it points to, so the argument must outlive the call.
  void vector(int i, const VectorArg* a) { std::memcpy(bytes + 8 * i, &a, sizeof a); }
  void scalar(int i, double v) { std::memcpy(bytes + 8 * i, &v, sizeof v); }
  // The result comes back in slot 0, over the first argument, so read it only after the call.
  double result() const {
    double v;
    std::memcpy(&v, bytes, sizeof v);
    return v;
  }
};

enum : uint32_t { CONTROL = 0, SHIFT = 5, SS_PREVALENCE = 6 };

// The functions take no module argument, so the module's index is compiled into them: each M has
// its own set and its own table.
template <int M>
struct Via {
  static int32_t set_gv(GV* gv) { return modules[M].set_gv(gv); }
  static double shift(const VectorArg* level) {
    Slots s;
    s.vector(0, level);
    modules[M].external(s.bytes, 0, SHIFT);
    return s.result();
  }
  static double control(const VectorArg* level, const VectorArg* tig, double inflow_at_0, double elmcount,
                        double want_cum) {
    Slots s;
    s.vector(0, level);
    s.vector(1, tig);
    s.scalar(2, inflow_at_0);
    s.scalar(3, elmcount);
    s.scalar(4, want_cum);
    modules[M].external(s.bytes, 0, CONTROL);
    return s.result();
  }
  static double ss_prevalence(const VectorArg* target, const VectorArg* on_pop, const VectorArg* inc,
                              const VectorArg* rem, const VectorArg* mort, const VectorArg* grouplen,
                              double elmcount) {
    Slots s;
    s.vector(0, target);
    s.vector(1, on_pop);
    s.vector(2, inc);
    s.vector(3, rem);
    s.vector(4, mort);
    s.vector(5, grouplen);
    s.scalar(6, elmcount);
    modules[M].external(s.bytes, 0, SS_PREVALENCE);
    return s.result();
  }
  static void shutdown() { modules[M].shutdown(0); }
  static constexpr ModelCalls calls = {set_gv, shift, control, ss_prevalence, shutdown};
};

// The flag wins over the environment, even with an empty value. For "--before=a.so", n is 9 and
// the value is "a.so"; the later arguments move down one place and argc drops by one. Only the
// first match is taken out.
std::string take_flag(int& argc, char** argv, const char* flag, const char* env) {
  std::string value = std::getenv(env) ? std::getenv(env) : "";
  size_t n = std::strlen(flag);
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], flag, n) == 0) {
      value = argv[i] + n;
      for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
      --argc;
      break;
    }
  return value;
}

}  // namespace

bool take_module_paths(int& argc, char** argv) {
  // Both flags are taken before either path is tested, so neither stays in argv when the other is
  // missing.
  modules[0].path = take_flag(argc, argv, "--before=", "ORVEXT_BENCH_BEFORE");
  modules[1].path = take_flag(argc, argv, "--after=", "ORVEXT_BENCH_AFTER");
  return !modules[0].path.empty() && !modules[1].path.empty();
}

bool load_module(int m) {
  Module& module = modules[m];
  module.handle = open_module(module.path);
  if (module.handle == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", module.path.c_str(), load_error().c_str());
    return false;
  }
  module.external = reinterpret_cast<ExternalFn>(find_export(module.handle, "orvane_external"));
  module.set_gv = reinterpret_cast<SetGvFn>(find_export(module.handle, "set_gv"));
  module.shutdown = reinterpret_cast<ShutdownFn>(find_export(module.handle, "simulation_shutdown"));
  if (module.external == nullptr || module.set_gv == nullptr || module.shutdown == nullptr) {
    std::fprintf(stderr, "%s lacks an export\n", module.path.c_str());
    return false;
  }
  return true;
}

const ModelCalls& calls_of(int m) { return m == 0 ? Via<0>::calls : Via<1>::calls; }

InHostFp::InHostFp(HostFp fp) {
  __asm__ volatile("stmxcsr %0\n\tfnstcw %1" : "=m"(saved_.mxcsr), "=m"(saved_.x87_control));
  // The x87 flags are cleared first because a pending exception that the new control word unmasks
  // would trap at the next x87 instruction. The memory clobber keeps the compiler from moving
  // memory accesses across the switch.
  __asm__ volatile("fnclex\n\tldmxcsr %0\n\tfldcw %1" : : "m"(fp.mxcsr), "m"(fp.x87_control) : "memory");
}

InHostFp::~InHostFp() {
  // Flags raised since construction are cleared before the old control word returns, for the same
  // reason.
  __asm__ volatile("fnclex\n\tldmxcsr %0\n\tfldcw %1" : : "m"(saved_.mxcsr), "m"(saved_.x87_control) : "memory");
}

// durations_ takes its size from values_, which works because values_ is declared first.
NotDueShift::NotDueShift(int m)
    : calls_(calls_of(m)), values_(SubscriptedModel::GROUPS, 1000), durations_(values_.size(), 1) {
  dims_.n_subscripts = 1;
  dims_.extent[0] = SubscriptedModel::GROUPS;
  dims_.stride[0] = 1;
  dims_.family_id[0] = 1;
  // The arguments point into this object's own members, so the vectors must not be resized after
  // this.
  level_.values = values_.data();
  level_.dims = &dims_;
  tig_.values = durations_.data();
  tig_.dims = &dims_;
  gv_.head_sentinel = GV_HEAD_SENTINEL;
  gv_.tail_sentinel = GV_TAIL_SENTINEL;
  gv_.time_step = static_cast<HostReal>(SubscriptedModel::DT);
  // The module gets its GV before the first model call. No method here moves the time in gv_
  // afterwards, so call() repeats the shift at the time of this one.
  calls_.set_gv(&gv_);
  calls_.shift(&level_);
  calls_.control(&level_, &tig_, 0.0, 0.0, 0.0);
}

// The destructor's body runs before the members are destroyed, so the module shuts down while gv_
// and the vectors still exist.
NotDueShift::~NotDueShift() { calls_.shutdown(); }

bool same_results() {
  const struct {
    const char* name;
    RateMoves moves;
  } runs[] = {{"rates that stay", RateMoves::NONE},
              {"rates that move at random", RateMoves::RANDOM},
              {"rates that change at every step", RateMoves::EVERY_STEP}};
  for (const auto& run : runs) {
    SubscriptedModel before(60, calls_of(0), 20261222, run.moves);
    SubscriptedModel after(60, calls_of(1), 20261222, run.moves);
    // Step 0 compares the initial states before either model moves, so 400 steps make 401
    // comparisons.
    for (int step = 0; step <= 400; ++step) {
      if (step > 0) {
        before.step();
        after.step();
      }
      if (before.fingerprint() != after.fingerprint()) {
        std::fprintf(stderr, "the builds disagree after step %d of the random model with %s\n", step, run.name);
        return false;
      }
    }
    // Equal values are not enough: a run in which the builds sent messages fails too.
    if (before.messages() + after.messages() != 0) {
      std::fprintf(stderr, "a build sent a message in the random model with %s\n", run.name);
      return false;
    }
    std::printf("both builds computed the random model with %s identically (400 steps, 60 rows, every value)\n",
                run.name);
  }
  return true;
}

}  // namespace bench
