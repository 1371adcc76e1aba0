// The floating-point environment the library computes in, and the switch
// between it and the host's.
//
// The library's environment is one fixed state of both units:
//   SSE (MXCSR)  round to nearest, every exception masked, flush-to-zero and
//                denormals-are-zero off;
//   x87          round to nearest, every exception masked, 64-bit precision
//                (what the C runtime's x87 routines are written for).
// Every result depends on that state alone.  The host may run in any other
// (exceptions unmasked, another rounding or precision, flush-to-zero): each
// entry point saves the host's state and switches with enter_library_env,
// and gives it back with leave_library_env.  Invariant on the way back: the
// host finds its control words and its own sticky exception flags exactly
// as it left them, none lost and none of the library's added, and no x87
// exception of the library's pending behind a control word that unmasks it.
//
// The usual host already runs in the library's state: entering then reads
// MXCSR and the two x87 words and compares; leaving reloads only what the
// library's work changed (MXCSR's flags, an x87 flag).
#ifndef ORVEXT_FP_ENVIRONMENT_H
#define ORVEXT_FP_ENVIRONMENT_H

#include <cstdint>

// The host's state as an entry point found it.
struct HostFpEnv {
  uint32_t mxcsr;          // the host's MXCSR: control bits and sticky flags
  uint16_t x87_control;    // the host's x87 control word
  uint16_t x87_status;     // the host's x87 status word (its flags in bits 0..7)
  uint8_t x87_unmasked;    // 1 when the host unmasks an x87 exception: x87_saved holds its whole environment
  uint8_t x87_saved[28];   // the host's x87 environment (control, status, tags), saved only then
};

// Saves the host's state into *host and switches to the library's.
void enter_library_env(HostFpEnv* host);

// Gives the host back the state saved in *host.
void leave_library_env(const HostFpEnv* host);

// The host state saved by the entry point that is running, or null outside
// every entry point (the unit tests call the computing functions directly).
// The message callback is host code: send_message runs it in this state.
extern HostFpEnv* running_host_env;

#endif
