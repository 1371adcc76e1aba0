// The floating-point environment the library computes in, and the switch
// between it and the host's.
//
// The library's environment is one fixed state of both units:
//   SSE (MXCSR)  round to nearest, every exception masked, flush-to-zero and
//                denormals-are-zero off;
//   x87          round to nearest, every exception masked, 64-bit precision.
// Every result depends on that state alone.  The host may run in any other
// (exceptions unmasked, another rounding or precision, flush-to-zero): each
// entry point saves the host's state and switches with enter_library_env,
// and gives it back with leave_library_env.  Invariant on the way back: the
// host finds its control words and its own sticky exception flags exactly
// as it left them, none lost and none of the library's added, and no x87
// exception of the library's pending behind a control word that unmasks it.
//
// The usual host already runs in the library's state: entering then reads
// MXCSR and the x87 control word and compares; leaving reloads MXCSR
// (cheaper than reading it again).  The x87 status is not read on that
// path: the library's own code executes no x87 instruction (see
// ORVEXT_SSE_CALL; its exponential is its own, in SSE2 arithmetic, and it
// calls no C runtime routine that computes on the x87 unit), so it cannot
// change the host's x87 flags.  Only a host in another state takes the
// calls out of line.
// Some builds pass reals between their own functions on the x87 stack all
// the same and read the x87 status on the way in and out as well: an
// unoptimised one (the sanitizers', the coverage build) and the fuzzers'
// (see ORVEXT_REALS_IN_SSE).
#ifndef ORVEXT_FP_ENVIRONMENT_H
#define ORVEXT_FP_ENVIRONMENT_H

#include <cstdint>

#include "host_runtime.h"

// The host's state as an entry point found it.
struct HostFpEnv {
  uint32_t mxcsr;          // the host's MXCSR: control bits and sticky flags
  uint16_t x87_control;    // the host's x87 control word
  uint16_t x87_status;     // set by a switch (where the x87 is used: always): the host's x87 status word (flags in bits 0..7)
  uint8_t x87_unmasked;    // set by a switch: 1 when the host unmasks an x87 exception, x87_saved then holds its whole environment
  uint8_t x87_saved[28];   // the host's x87 environment (control, status, tags), saved only then
};

namespace fp_env {

constexpr uint32_t MXCSR_CONTROL = 0xFFC0;  // DAZ (bit 6), masks (7..12), rounding (13..14), FZ (15)
constexpr uint32_t LIBRARY_MXCSR = 0x1F80;  // every exception masked, round to nearest, FZ and DAZ off
constexpr uint16_t X87_CONTROL = 0x0F3F;    // masks, precision (8..9), rounding (10..11); the rest does nothing
constexpr uint16_t LIBRARY_X87 = 0x037F;    // every exception masked, 64-bit precision, round to nearest
constexpr uint16_t X87_FLAGS = 0x007F;      // the six sticky exception flags and the stack fault
constexpr uint16_t LIBRARY_X87_BITS = LIBRARY_X87 & X87_CONTROL;  // what a control word is compared by
#if defined(__OPTIMIZE__) && ORVEXT_REALS_IN_SSE
constexpr bool X87_UNTOUCHED = true;  // the library's code runs no x87 instruction
#else
constexpr bool X87_UNTOUCHED = false;
#endif

inline uint32_t read_mxcsr() {
  uint32_t v;
  __asm__ volatile("stmxcsr %0" : "=m"(v));
  return v;
}
inline void load_mxcsr(uint32_t v) { __asm__ volatile("ldmxcsr %0" : : "m"(v) : "memory"); }
inline uint16_t read_x87_control() {
  uint16_t v;
  __asm__ volatile("fnstcw %0" : "=m"(v));
  return v;
}
inline uint16_t read_x87_status() {
  uint16_t v;
  __asm__ volatile("fnstsw %0" : "=am"(v));
  return v;
}

// The out-of-line halves: the switch into the library's state once the
// host's control words are saved, and the x87 state given back when its
// control word differs from the library's.
void switch_to_library_env(HostFpEnv* host);
void restore_host_x87(const HostFpEnv* host);

}  // namespace fp_env

// Saves the host's state into *host and switches to the library's.
inline void enter_library_env(HostFpEnv* host) {
  using namespace fp_env;
  host->mxcsr = read_mxcsr();
  host->x87_control = read_x87_control();
  if (!X87_UNTOUCHED) host->x87_status = read_x87_status();
  if ((host->mxcsr & MXCSR_CONTROL) != LIBRARY_MXCSR || (host->x87_control & X87_CONTROL) != LIBRARY_X87_BITS)
    switch_to_library_env(host);
}

// Gives the host back the state saved in *host.
inline void leave_library_env(const HostFpEnv* host) {
  using namespace fp_env;
  load_mxcsr(host->mxcsr);
  if ((host->x87_control & X87_CONTROL) != LIBRARY_X87_BITS ||
      (!X87_UNTOUCHED && ((read_x87_status() ^ host->x87_status) & X87_FLAGS) != 0))
    restore_host_x87(host);
}

// The host state saved by the entry point that is running, or null outside
// every entry point (the unit tests call the computing functions directly).
// The message callback is host code: send_message runs it in this state.
extern HostFpEnv* running_host_env;

#endif
