// The out-of-line halves of the switch between the host's floating-point
// state and the library's.
//
// The x87 status is saved here, where the host's control word differs from
// the library's; with the library's control word the optimised builds leave
// the x87 status alone (see fp_environment.h).
//
// An x87 flag set behind a control word that unmasks it is a pending
// exception: it fires at the host's next waiting x87 instruction.  A host
// that unmasks any x87 exception therefore gets its whole x87 environment
// saved (fnstenv, which also masks everything) and reloaded (fldenv) as it
// was, with no flag of the library's in it; a pending exception the host
// itself brought in is handed back to it, not fired inside the library.
#include "fp_environment.h"

#include <cstring>

namespace fp_env {

namespace {

constexpr uint16_t X87_MASKS = 0x003F;  // the six exception masks of the control word
constexpr size_t X87_ENV_STATUS = 4;    // byte offset of the status word in a 32-bit fnstenv image

inline void load_x87_control(uint16_t v) { __asm__ volatile("fldcw %0" : : "m"(v) : "memory"); }

// The x87 status flags set to exactly `flags` (every exception is masked in
// the control word now, so none of them can be pending).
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

void switch_to_library_env(HostFpEnv* host) {
  host->x87_status = read_x87_status();
  host->x87_unmasked = (host->x87_control & X87_MASKS) != X87_MASKS;
  if ((host->mxcsr & MXCSR_CONTROL) != LIBRARY_MXCSR) load_mxcsr(LIBRARY_MXCSR);
  if ((host->x87_control & X87_CONTROL) != LIBRARY_X87_BITS) {
    // fnstenv masks every exception once it has stored the host's; fnclex
    // then takes away any exception the host left pending, which fldcw
    // would otherwise fire.
    if (host->x87_unmasked) __asm__ volatile("fnstenv %0\n\tfnclex" : "=m"(host->x87_saved) : : "memory");
    load_x87_control(LIBRARY_X87);
  }
}

void restore_host_x87(const HostFpEnv* host) {
  if ((host->x87_control & X87_CONTROL) == LIBRARY_X87_BITS) {  // where the x87 is used: flags of the library's
    put_x87_flags(host->x87_status & X87_FLAGS);
    return;
  }
  if (host->x87_unmasked) {
    __asm__ volatile("fldenv %0" : : "m"(host->x87_saved) : "memory");
    return;
  }
  // Every x87 exception is masked in the host's control word as in the
  // library's: only the precision or rounding differ, and perhaps flags.
  load_x87_control(host->x87_control);
  if (((read_x87_status() ^ host->x87_status) & X87_FLAGS) != 0) put_x87_flags(host->x87_status & X87_FLAGS);
}

}  // namespace fp_env

HostFpEnv* running_host_env = nullptr;
