// The switch between the host's floating-point state and the library's.
//
// What the library's work changes in the x87 unit, although it computes
// with SSE2: every double a function returns passes through st(0) (a load
// of a subnormal raises the denormal flag, of a signalling NaN the invalid
// flag), and the C runtime's exponential runs on the x87 unit (inexact,
// overflow, underflow).  So the x87 flags, not only MXCSR's, are put back.
//
// An x87 flag set behind a control word that unmasks it is a pending
// exception: it fires at the host's next waiting x87 instruction.  A host
// that unmasks any x87 exception therefore gets its whole x87 environment
// saved (fnstenv, which also masks everything) and reloaded (fldenv) as it
// was, with no flag of the library's in it; a pending exception the host
// itself brought in is handed back to it, not fired inside the library.
#include "fp_environment.h"

#include <cstring>

namespace {

constexpr uint32_t MXCSR_CONTROL = 0xFFC0;    // DAZ (bit 6), masks (7..12), rounding (13..14), FZ (15)
constexpr uint32_t LIBRARY_MXCSR = 0x1F80;    // every exception masked, round to nearest, FZ and DAZ off

constexpr uint16_t X87_MASKS = 0x003F;        // the six exception masks of the control word
constexpr uint16_t X87_CONTROL = 0x0F3F;      // masks, precision (8..9), rounding (10..11); the rest does nothing
constexpr uint16_t LIBRARY_X87 = 0x037F;      // every exception masked, 64-bit precision, round to nearest
constexpr uint16_t X87_FLAGS = 0x007F;        // the six sticky exception flags and the stack fault
constexpr size_t X87_ENV_STATUS = 4;          // byte offset of the status word in a 32-bit fnstenv image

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
inline void load_x87_control(uint16_t v) { __asm__ volatile("fldcw %0" : : "m"(v) : "memory"); }
inline uint16_t read_x87_status() {
  uint16_t v;
  __asm__ volatile("fnstsw %0" : "=am"(v));
  return v;
}

// The x87 status flags set to exactly `flags` (the control word has every
// exception masked, so none of them can be pending).
void put_x87_flags(uint16_t flags) {
  if (flags == 0) {
    __asm__ volatile("fnclex" : : : "memory");
    return;
  }
  uint8_t env[28];
  __asm__ volatile("fnstenv %0" : "=m"(env));
  uint16_t status;
  std::memcpy(&status, env + X87_ENV_STATUS, sizeof status);
  status = static_cast<uint16_t>((status & ~X87_FLAGS) | flags);
  std::memcpy(env + X87_ENV_STATUS, &status, sizeof status);
  __asm__ volatile("fldenv %0" : : "m"(env) : "memory");
}

}  // namespace

HostFpEnv* running_host_env = nullptr;

void enter_library_env(HostFpEnv* host) {
  host->mxcsr = read_mxcsr();
  host->x87_control = read_x87_control();
  host->x87_status = read_x87_status();
  host->x87_unmasked = (host->x87_control & X87_MASKS) != X87_MASKS;
  if ((host->mxcsr & MXCSR_CONTROL) != LIBRARY_MXCSR) load_mxcsr(LIBRARY_MXCSR);
  if ((host->x87_control & X87_CONTROL) != (LIBRARY_X87 & X87_CONTROL)) {
    // fnstenv masks every exception once it has stored the host's; fnclex
    // then takes away any exception the host left pending, which fldcw
    // would otherwise fire.
    if (host->x87_unmasked) __asm__ volatile("fnstenv %0\n\tfnclex" : "=m"(host->x87_saved) : : "memory");
    load_x87_control(LIBRARY_X87);
  }
}

void leave_library_env(const HostFpEnv* host) {
  if (read_mxcsr() != host->mxcsr) load_mxcsr(host->mxcsr);
  if (host->x87_unmasked) {
    __asm__ volatile("fldenv %0" : : "m"(host->x87_saved) : "memory");
    return;
  }
  // Every x87 exception is masked in the host's control word as in the
  // library's: only the precision or rounding may differ, and the flags.
  if ((host->x87_control & X87_CONTROL) != (LIBRARY_X87 & X87_CONTROL)) load_x87_control(host->x87_control);
  if (((read_x87_status() ^ host->x87_status) & X87_FLAGS) != 0) put_x87_flags(host->x87_status & X87_FLAGS);
}
