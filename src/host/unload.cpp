// Unloading: a host may unload the module (FreeLibrary, dlclose) without
// calling simulation_shutdown, and load it again.  The run state lives on
// the heap, which outlives the module, so it is released when the module
// goes; a module loaded again starts empty either way.
//
// At process exit nothing needs releasing, and on Windows nothing may be:
// other threads have been stopped wherever they were, perhaps inside the
// heap.  The Windows loader tells the two apart (lpReserved is null for
// FreeLibrary); a Linux destructor runs at dlclose and also at exit, when the
// heap is still whole and the few blocks of a run are released in
// microseconds.
#include "../cohort/cohort_record.h"

#if defined(_WIN32)
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_DETACH && reserved == nullptr) free_run_state();
  return TRUE;
}
#else
__attribute__((destructor)) static void release_run_state_on_unload() { free_run_state(); }
#endif
