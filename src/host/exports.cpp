// The seven entry points the host calls.  Each is exported under its plain
// name with the callee-pops convention; the module's ordinals are fixed by
// its export definition.  Each runs its work through in_library_env, in the
// library's floating-point environment, and hands the host's back on return.
#include <cstdint>

#include "../cohort/cohort_record.h"
#include "../runtime/fp_environment.h"
#include "../runtime/host_runtime.h"
#include "catalogue.h"
#include "dispatch.h"

#ifdef ORVEXT_SINGLE
constexpr int32_t INTERFACE_VERSION = 0xC76A;  // tells the host this build reads 4-byte reals
#else
constexpr int32_t INTERFACE_VERSION = 0xC76B;  // tells the host this build reads 8-byte reals
#endif
constexpr int16_t FUNCTION_INTERFACE_VERSION = 5;

namespace {

// Runs work() in the library's floating-point environment and returns its
// result in the host's.  Entries nest when the host's message callback
// calls back in: each keeps the state of the one it interrupts.
template <typename Work>
auto in_library_env(Work work) {
  HostFpEnv host;
  HostFpEnv* outer = running_host_env;
  enter_library_env(&host);
  running_host_env = &host;
  auto result = work();
  running_host_env = outer;
  leave_library_env(&host);
  return result;
}

}  // namespace

ORVEXT_EXPORT int32_t ORVEXT_CALLBACK set_gv(GV* gv) {
  return in_library_env([gv]() -> int32_t {
    current_gv = gv;  // stored even when rejected: the host was told by the result
    return gv != nullptr && gv->head_sentinel == GV_HEAD_SENTINEL && gv->tail_sentinel == GV_TAIL_SENTINEL;
  });
}

ORVEXT_EXPORT int32_t ORVEXT_CALLBACK version_info() {
  return in_library_env([] { return INTERFACE_VERSION; });
}

ORVEXT_EXPORT int16_t ORVEXT_CALLBACK funcversion_info() {
  return in_library_env([] { return FUNCTION_INTERFACE_VERSION; });
}

ORVEXT_EXPORT int32_t ORVEXT_CALLBACK simulation_setup(int32_t) {
  return in_library_env([] { return int32_t{1}; });
}

ORVEXT_EXPORT int32_t ORVEXT_CALLBACK simulation_shutdown(int32_t) {
  return in_library_env([] {
    free_run_state();
    return int32_t{1};
  });
}

// Positions outside 0 .. 10 (the terminator and anything beyond or below it)
// report nothing and write no cell.
ORVEXT_EXPORT int32_t ORVEXT_CALLBACK user_definition(int32_t position, int32_t* out1, int32_t* out2,
                                                      int32_t* out3, int32_t* out4, int32_t* out5,
                                                      int32_t* out6, int32_t* out7, int32_t* out8,
                                                      int32_t* out9, int32_t* out10) {
  return in_library_env([=]() -> int32_t {
    if (position < 0 || position >= CATALOGUE_SIZE) return 0;
    const FunctionSpec& f = catalogue[position];
    *out1 = static_cast<int32_t>(reinterpret_cast<uintptr_t>(f.name));
    *out2 = static_cast<int32_t>(reinterpret_cast<uintptr_t>(f.arg_text));
    *out3 = f.n_args;
    *out4 = f.n_vector_args;
    *out5 = f.function_index;
    *out6 = 0;
    *out7 = f.writes_first_arg;  // note: before reserved0, the reverse of the entry's order
    *out8 = f.reserved0;         // sign-extended
    *out9 = f.reserved1;
    *out10 = f.reserved2;
    return 1;
  });
}

ORVEXT_EXPORT int32_t ORVEXT_CALLBACK orvane_external(void* slots, int32_t, uint32_t function_index) {
  return in_library_env([=] { return dispatch(static_cast<unsigned char*>(slots), function_index); });
}
