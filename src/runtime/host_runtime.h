// The host-facing services every computing function shares: the current GV,
// the two message paths, the final-subscript check, the saturating
// conversions from reals to counts, and the library's one allocator.
#ifndef ORVEXT_HOST_RUNTIME_H
#define ORVEXT_HOST_RUNTIME_H

#include "host_records.h"

// Every function of the library with a real result that another file calls
// returns it as a RealResult (and takes its first real arguments in SSE
// registers), never as a double on the x87 stack (the 32-bit convention's
// default, where loading a subnormal or a signalling NaN raises an x87
// flag).  So the library's own code executes no x87 instruction at all, and
// the entry points need not read the x87 status to hand the host its flags
// back.  (tests/exports checks the built modules.)
//   - gcc for Linux: a RealResult is a double, returned in an SSE register
//     (sseregparm); functions local to one file get that from the compiler
//     already.
//   - gcc for Windows returns every double on the x87 stack, attribute or
//     not, local function or not: there a RealResult is a record holding the
//     double, returned in integer registers, which converts to and from a
//     double implicitly, so that callers and return statements read as for
//     a double.
//   - clang (the fuzzers' compiler) knows neither: there the convention
//     stays, and ORVEXT_REALS_IN_SSE tells the entry points so
//     (fp_environment.h).
#if defined(__GNUC__) && !defined(__clang__)
#define ORVEXT_SSE_CALL __attribute__((sseregparm))
#define ORVEXT_REALS_IN_SSE 1
#else
#define ORVEXT_SSE_CALL
#define ORVEXT_REALS_IN_SSE 0
#endif

#if defined(__GNUC__) && !defined(__clang__) && defined(_WIN32)
struct RealResult {
  double value;
  RealResult(double v) : value(v) {}  // NOLINT: implicit, as a double's return
  operator double() const { return value; }
};
static_assert(sizeof(RealResult) == 8, "a RealResult is returned in EDX:EAX");
#else
typedef double RealResult;
#endif

// The GV handed over by set_gv; null until then.  Kept for the life of the
// process, also when it was rejected.
extern GV* current_gv;

inline double gv_time_step() { return current_gv->time_step; }

// Sends text with MESSAGE_ERROR to the host, changing nothing else.
void send_message(const char* text);

// Sends text, then marks the failure in the model's data: the first element of
// level becomes +infinity (stored directly, so a host that unmasks the
// division-by-zero exception is not trapped inside the library).
void report_error(const VectorArg* level, const char* text);

// Reports through report_error on level why the last n subscripts of the
// argument called name are not the level's, the level having nl subscripts,
// the argument na, and matched of the last n having matched; returns 0.
int report_final_subscripts(const VectorArg* level, const char* name, int n, int nl, int na, int matched);

// 1 when the last n subscripts of arg are the level's (or either is absent);
// otherwise reports through report_error on level and returns 0.  Inline,
// the message out of line: a call makes up to five of these checks, and
// they pass.
inline int check_final_subscripts(const VectorArg* level, const VectorArg* arg, const char* name, int n) {
  if (level == nullptr || arg == nullptr) return 1;
  int nl = subscript_count(level);
  int na = subscript_count(arg);
  int i = 0;
  // Dimension k is family_of(arg, k); compare the last n, the last first.
  if (nl >= n && na >= n)
    while (i < n && family_of(arg, na - i) == family_of(level, nl - i)) ++i;
  return i == n ? 1 : report_final_subscripts(level, name, n, nl, na, i);
}

enum { MESSAGE_BUFFER_SIZE = 2048 };  // room for a formatted message, cut beyond

// Real to integer, truncating toward zero and saturating: NaN gives 0, values
// beyond the 32-bit range the nearest bound.  Every real-to-count conversion
// in the library goes through here; a plain cast of such values is undefined.
int32_t saturating_int(double x);

// Whole time steps in a duration x, half a step rounding up: (x + dt/2) / dt.
inline int32_t steps(double x, double dt) { return saturating_int((x + dt / 2) / dt); }

// A real count argument rounded half up: c + 0.5 truncated.
inline int32_t rounded_count(double c) { return saturating_int(c + 0.5); }

// The library's only allocator: every heap block goes through these, so that
// a test can count the blocks and make the Nth allocation fail.
void* lib_alloc_zeroed(size_t bytes);
void lib_free(void* block);

struct AllocStats {
  long allocations;  // successful allocations since load
  long releases;     // blocks released since load
};
AllocStats lib_alloc_stats();
// Makes the nth allocation from now fail (1 = the next one); 0 disarms.
void lib_alloc_fail_after(long n);

#endif
