// The test host.  Every record is a byte buffer laid out from the host's
// record tables (offsets per real width), with guard zones of a known
// pattern around it, so that the library sees exactly what a host gives it
// and any byte it should not write can be checked afterwards.
//
// Calls into the module go through a small assembly routine that pushes the
// arguments, calls, and measures how many bytes the callee removed: every
// export is callee-pops, so a wrong convention shows as a fault instead of a
// corrupted stack.
#include "testhost.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>

#include <csignal>
#endif

#define TESTHOST_STDCALL __attribute__((stdcall))

// The floating-point state around one call into the module, as the asm
// routines below use it (byte offsets fixed): the host's environment loaded
// just before the call, the state found just after it, and the program's own,
// put back after that.  An x87 image is what fnstenv stores in 32-bit mode:
// control word at +0, status word at +4, tag word at +8.
struct CallFp {
  unsigned char x87_in[28];   // +0
  uint32_t mxcsr_in;          // +28
  unsigned char x87_out[28];  // +32
  uint32_t mxcsr_out;         // +60
  unsigned char x87_own[28];  // +64
  uint32_t mxcsr_own;         // +92
};
static_assert(sizeof(CallFp) == 96, "the asm routines address CallFp by byte offset");

// Calls fn with n 32-bit arguments (args[0] pushed last, so it lies lowest)
// on a stack whose pointer at the call instruction is 16-byte aligned less
// `misalign` bytes, in the floating-point environment fp->x87_in and
// fp->mxcsr_in; stores the state right after the call into fp->x87_out and
// fp->mxcsr_out and returns to the program's own (saved into fp->x87_own and
// fp->mxcsr_own first; an x87 exception left pending is dropped, not fired).
// Stores in *left the bytes still on the stack after the return (0 for a
// callee-pops function) and restores the stack either way.  Returns eax.
extern "C" uint32_t testhost_call(const void* fn, const uint32_t* args, int32_t n, int32_t* left,
                                  int32_t misalign, CallFp* fp) __asm__("orvext_testhost_call");

__asm__(
    ".text\n"
    ".globl orvext_testhost_call\n"
#if defined(__ELF__)
    ".type orvext_testhost_call, @function\n"
#endif
    "orvext_testhost_call:\n"
    "  pushl %ebp\n"
    "  movl %esp, %ebp\n"
    "  pushl %ebx\n"
    "  pushl %esi\n"
    "  pushl %edi\n"
    "  movl %esp, %edi\n"          // restored after the call whatever the callee did
    "  movl 28(%ebp), %eax\n"      // fp
    "  fnstenv 64(%eax)\n"
    "  stmxcsr 92(%eax)\n"
    "  fldenv 0(%eax)\n"
    "  ldmxcsr 28(%eax)\n"
    "  movl 12(%ebp), %esi\n"      // args
    "  movl 16(%ebp), %ecx\n"      // n
    "  leal 0(,%ecx,4), %eax\n"    // bytes of arguments
    "  movl %esp, %ebx\n"
    "  subl %eax, %ebx\n"
    "  subl $64, %ebx\n"
    "  andl $-16, %ebx\n"          // stack pointer at the call, aligned ...
    "  subl 24(%ebp), %ebx\n"      // ... less the chosen misalignment
    "  addl %eax, %ebx\n"          // stack pointer before the pushes
    "  movl %ebx, %esp\n"
    "1:\n"
    "  testl %ecx, %ecx\n"
    "  jz 2f\n"
    "  decl %ecx\n"
    "  pushl (%esi,%ecx,4)\n"
    "  jmp 1b\n"
    "2:\n"
    "  call *8(%ebp)\n"
    "  movl 28(%ebp), %edx\n"      // fp: the state the callee left, before anything else
    "  fnstenv 32(%edx)\n"
    "  stmxcsr 60(%edx)\n"
    "  fnclex\n"
    "  ldmxcsr 92(%edx)\n"
    "  fldenv 64(%edx)\n"
    "  movl %ebx, %ecx\n"
    "  subl %esp, %ecx\n"          // bytes the callee left behind
    "  movl %edi, %esp\n"
    "  movl 20(%ebp), %edx\n"
    "  movl %ecx, (%edx)\n"
    "  popl %edi\n"
    "  popl %esi\n"
    "  popl %ebx\n"
    "  popl %ebp\n"
    "  ret\n");

// The message callback the host hands the module (callee pops, code and
// text).  It keeps the floating-point state it is called in, runs the
// recording in the program's own state (that of the call in progress, if
// any), hands the recording the state it was called in, and returns in
// exactly that state.
extern "C" CallFp* testhost_own_fp() __asm__("orvext_testhost_own_fp");
extern "C" int32_t testhost_record_message(int32_t code, const char* text, const unsigned char* seen)
    __asm__("orvext_testhost_record_message");
extern "C" int32_t __attribute__((stdcall)) testhost_message(int32_t code, const char* text)
    __asm__("orvext_testhost_message");
// Returns at once: calibrates what an environment reads back as.
extern "C" void testhost_noop() __asm__("orvext_testhost_noop");

__asm__(
    ".text\n"
    ".globl orvext_testhost_message\n"
#if defined(__ELF__)
    ".type orvext_testhost_message, @function\n"
#endif
    "orvext_testhost_message:\n"
    "  pushl %ebp\n"
    "  movl %esp, %ebp\n"
    "  subl $32, %esp\n"
    "  andl $-16, %esp\n"          // the module may call on a stack aligned to 4 only
    "  fnstenv 0(%esp)\n"          // the state the module calls in: x87 at +0, MXCSR at +28
    "  stmxcsr 28(%esp)\n"
    "  call orvext_testhost_own_fp\n"
    "  testl %eax, %eax\n"
    "  jz 1f\n"                    // no call in progress: the state is the program's own
    "  fnclex\n"
    "  ldmxcsr 92(%eax)\n"
    "  fldenv 64(%eax)\n"
    "1:\n"
    "  movl %esp, %ecx\n"
    "  subl $4, %esp\n"            // 16-byte aligned again after the three pushes
    "  pushl %ecx\n"
    "  pushl 12(%ebp)\n"
    "  pushl 8(%ebp)\n"
    "  call orvext_testhost_record_message\n"
    "  addl $16, %esp\n"
    "  fnclex\n"
    "  fldenv 0(%esp)\n"
    "  ldmxcsr 28(%esp)\n"
    "  movl %ebp, %esp\n"
    "  popl %ebp\n"
    "  ret $8\n"
    ".globl orvext_testhost_noop\n"
    "orvext_testhost_noop:\n"
    "  ret\n");

namespace testhost {

namespace {

// Hosts built by other compilers call with a stack aligned to 4 bytes only;
// the Windows module must cope, so it is called that way.  On Linux the
// module follows the platform's 16-byte rule.
#if defined(_WIN32)
constexpr int32_t CALL_MISALIGN = 4;
#else
constexpr int32_t CALL_MISALIGN = 0;
#endif

constexpr uint32_t GV_HEAD = 0x3F278CB1u;
constexpr uint32_t GV_TAIL = 0x872E1DF3u;
constexpr int32_t VERSION_DOUBLE = 0xC76B;
constexpr int32_t VERSION_SINGLE = 0xC76A;

constexpr unsigned char GUARD_BYTE = 0xE7;      // guard zones
constexpr unsigned char HOST_DATA_BYTE = 0x5A;  // record bytes the library must not touch
constexpr size_t GUARD = 64;                    // bytes of guard on each side

size_t bytes_of(Width w) { return static_cast<size_t>(w); }

// A misuse of the test host by a test (an element out of range, a vector of
// the other width): stop at once, also in optimised builds, rather than
// hand the library a record that is not what the test meant.
#define require(c) ((c) ? void(0) : misuse(#c, __FILE__, __LINE__))
[[noreturn]] void misuse(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: test host misused: %s\n", file, line, what);
  std::fflush(stderr);
  std::abort();
}

void store_u32(unsigned char* p, uint32_t v) { std::memcpy(p, &v, 4); }
void store_i32(unsigned char* p, int32_t v) { std::memcpy(p, &v, 4); }
void store_ptr(unsigned char* p, const void* v) {
  uint32_t u = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(v));
  std::memcpy(p, &u, 4);
}

// A real of the given width at p: rounded to nearest on the way in, widened
// exactly on the way out.
void store_real(Width w, unsigned char* p, double v) {
  if (w == Width::Double) {
    std::memcpy(p, &v, 8);
  } else {
    float f = static_cast<float>(v);
    std::memcpy(p, &f, 4);
  }
}
double load_real(Width w, const unsigned char* p) {
  if (w == Width::Double) {
    double d;
    std::memcpy(&d, p, 8);
    return d;
  }
  float f;
  std::memcpy(&f, p, 4);
  return f;
}

// One guard zone's bytes, compared with memcmp: a check after every call
// must cost little beside the call.
struct GuardPattern {
  unsigned char bytes[GUARD];
  GuardPattern() { std::memset(bytes, GUARD_BYTE, GUARD); }
};
const GuardPattern guard_pattern;

bool guard_intact(const unsigned char* p) { return std::memcmp(p, guard_pattern.bytes, GUARD) == 0; }

#if defined(_WIN32)
std::string hex(uintptr_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%08lx", static_cast<unsigned long>(v));
  return buf;
}
#endif

}  // namespace

const char* width_name(Width w) { return w == Width::Double ? "double" : "single"; }

// ---------------------------------------------------------------------------
// Finding the module

namespace {

#if defined(_WIN32)
const char* const MODULE_FILE = "ORVEXT.dll";
const char SEP = '\\';
bool file_exists(const std::string& p) { return GetFileAttributesA(p.c_str()) != INVALID_FILE_ATTRIBUTES; }
std::string executable_path() {
  char buf[4096];
  DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
  return std::string(buf, n < sizeof buf ? n : 0);
}
#else
const char* const MODULE_FILE = "libORVEXT.so";
const char SEP = '/';
bool file_exists(const std::string& p) { return access(p.c_str(), F_OK) == 0; }
std::string executable_path() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
}
#endif

std::string parent_of(const std::string& path) {
  size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? std::string(".") : path.substr(0, cut);
}

}  // namespace

std::string default_library_path(Width w) {
  const char* env = std::getenv(w == Width::Double ? "ORVEXT_LIBRARY_DOUBLE" : "ORVEXT_LIBRARY_SINGLE");
  if (env != nullptr && *env != '\0') return env;
  // The modules live in <width>/ beside the program (orvext-host in a build
  // or an unpacked package), or beside its directory (the test programs in
  // <build>/tests/).  The program's own directory comes first, so that a
  // package never loads a module from the folder it was unpacked into.
  std::string dir = parent_of(executable_path());
  std::string tail = std::string(1, SEP) + width_name(w) + SEP + MODULE_FILE;
  std::string beside_program = dir + tail;
  if (file_exists(beside_program)) return beside_program;
  std::string beside_build = parent_of(dir) + tail;
  if (file_exists(beside_build)) return beside_build;
  return beside_program;
}

// ---------------------------------------------------------------------------
// Library

namespace {

struct ExportSpec {
  const char* name;
  int ordinal;
  int arg_bytes;  // bytes the callee removes
};

enum Export { ORVANE_EXTERNAL, USER_DEFINITION, VERSION_INFO, SIMULATION_SETUP, SIMULATION_SHUTDOWN, SET_GV,
              FUNCVERSION_INFO, EXPORT_COUNT };

const ExportSpec EXPORTS[EXPORT_COUNT] = {
    {"orvane_external", 1, 12},    {"user_definition", 3, 44},     {"version_info", 4, 0},
    {"simulation_setup", 5, 4},    {"simulation_shutdown", 6, 4},  {"set_gv", 7, 4},
    {"funcversion_info", 8, 0},
};

constexpr size_t MAX_EXPORT_ARGS = 11;  // user_definition's position and ten cells

uint32_t word(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

// ---------------------------------------------------------------------------
// The host's floating-point environment

const std::vector<FpEnv>& host_fp_envs() {
  // MXCSR: flags 0..5, DAZ 6, masks 7..12, rounding 13..14, FZ 15.  x87
  // control: masks 0..5, precision 8..9 (0 24 bits, 2 53, 3 64), rounding
  // 10..11.  Flags are set only where masked, except in pending-x87, where
  // the host brings in an x87 exception that fires at its own next x87
  // instruction: the library must hand it back, neither fire nor drop it.
  static const std::vector<FpEnv> envs = {
      {"default", 0x1F80, 0x037F, 0x00},
      {"flags-set", 0x1FBF, 0x037F, 0x3F},          // every sticky flag raised before the call
      {"unmasked-windows", 0x1930, 0x1332, 0x30},   // invalid, zero and overflow trap; inexact and underflow raised
      {"unmasked-all", 0x0000, 0x0340, 0x00},       // every exception of both units traps
      {"pending-x87", 0x1900, 0x1332, 0x04},        // a division by zero of the host's own, pending
      {"round-down", 0x3F80, 0x077F, 0x00},
      {"round-up", 0x5F80, 0x0B7F, 0x00},
      {"round-zero", 0x7F80, 0x0F7F, 0x00},
      {"ftz-daz", 0x9FC0, 0x037F, 0x00},
      {"x87-24", 0x1F80, 0x007F, 0x00},
      {"x87-53", 0x1FA0, 0x027F, 0x20},             // inexact raised, as in a host built by another compiler
  };
  return envs;
}

const FpEnv* find_host_fp_env(const std::string& name) {
  for (const FpEnv& e : host_fp_envs())
    if (name == e.name) return &e;
  return nullptr;
}

namespace {

const FpEnv* chosen_env = nullptr;

const FpEnv& env_from_environment() {
  const char* name = std::getenv("ORVEXT_HOST_FP");
  if (name == nullptr || *name == '\0') return host_fp_envs().front();
  const FpEnv* e = find_host_fp_env(name);
  if (e == nullptr) {
    std::string known;
    for (const FpEnv& k : host_fp_envs()) known += std::string(" ") + k.name;
    std::fprintf(stderr, "test host: ORVEXT_HOST_FP=%s is none of:%s\n", name, known.c_str());
    std::exit(2);
  }
  return *e;
}

constexpr size_t X87_STATUS_AT = 4, X87_TAGS_AT = 8;  // in a 32-bit fnstenv image
constexpr uint16_t X87_STATUS_KEPT = 0x38FF;          // flags, stack fault, summary, busy and stack top

uint16_t u16_at(const unsigned char* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

// What the host loads for an environment, and what that state reads back
// as (reserved bits and all): a call must leave exactly the latter.
struct EnvImage {
  CallFp load;                 // x87_in and mxcsr_in used
  unsigned char want_x87[28];  // the x87 state right after a call that does nothing
  uint32_t want_mxcsr;
};

const EnvImage& image_of(const FpEnv& env) {
  static std::vector<std::pair<const FpEnv*, std::unique_ptr<EnvImage>>> made;
  for (auto& m : made)
    if (m.first == &env) return *m.second;
  auto img = std::make_unique<EnvImage>();
  unsigned char own[28];
  __asm__ volatile("fnstenv %0\n\tfldenv %0" : "+m"(own));
  std::memcpy(img->load.x87_in, own, 28);
  uint16_t status = static_cast<uint16_t>(env.x87_flags & 0x3F);
  if ((status & ~env.x87_control & 0x3F) != 0) status |= 0x8080;  // an unmasked flag is pending
  uint16_t tags = 0xFFFF;                                          // the stack empty
  std::memcpy(img->load.x87_in, &env.x87_control, 2);
  std::memcpy(img->load.x87_in + X87_STATUS_AT, &status, 2);
  std::memcpy(img->load.x87_in + X87_TAGS_AT, &tags, 2);
  img->load.mxcsr_in = env.mxcsr;
  int32_t left = 0;
  testhost_call(reinterpret_cast<const void*>(&testhost_noop), nullptr, 0, &left, 0, &img->load);
  std::memcpy(img->want_x87, img->load.x87_out, 28);
  img->want_mxcsr = img->load.mxcsr_out;
  made.emplace_back(&env, std::move(img));
  return *made.back().second;
}

std::string hex16(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%04x", static_cast<unsigned>(v));
  return buf;
}

// "" when the state found is the one wanted; else each difference.
std::string fp_difference(const unsigned char* x87, uint32_t mxcsr, const EnvImage& want) {
  std::string d;
  auto field = [&](const char* what, uint32_t got, uint32_t wanted) {
    if (got != wanted) d += std::string(d.empty() ? "" : ", ") + what + " " + hex16(got) + " instead of " + hex16(wanted);
  };
  field("MXCSR", mxcsr, want.want_mxcsr);
  field("x87 control word", u16_at(x87), u16_at(want.want_x87));
  field("x87 status word", u16_at(x87 + X87_STATUS_AT) & X87_STATUS_KEPT,
        u16_at(want.want_x87 + X87_STATUS_AT) & X87_STATUS_KEPT);
  field("x87 tag word", u16_at(x87 + X87_TAGS_AT), u16_at(want.want_x87 + X87_TAGS_AT));
  return d;
}

// The call into a module in progress (calls nest when the message callback
// calls back in).
struct ActiveCall {
  CallFp fp;  // first: the message callback finds the program's own state here
  const EnvImage* want;
  const char* env_name;
  const char* export_name;
  std::vector<std::string>* faults;
};
ActiveCall* active_call = nullptr;

// A trap inside a call kills the process: say where first.
const char* trap_env_name = "default";
#if defined(_WIN32)
LONG CALLBACK on_fp_trap(EXCEPTION_POINTERS* info) {
  DWORD code = info->ExceptionRecord->ExceptionCode;
  bool fp = code == STATUS_FLOAT_MULTIPLE_TRAPS || code == STATUS_FLOAT_MULTIPLE_FAULTS ||
            (code >= EXCEPTION_FLT_DENORMAL_OPERAND && code <= EXCEPTION_FLT_UNDERFLOW);
  if (!fp) return EXCEPTION_CONTINUE_SEARCH;
  std::fprintf(stderr, "test host: floating-point trap 0x%08lx (host environment %s)\n",
               static_cast<unsigned long>(code), trap_env_name);
  std::fflush(stderr);
  ExitProcess(3);
}
void watch_fp_traps() { AddVectoredExceptionHandler(1, on_fp_trap); }
#else
void on_fp_trap(int) {
  const char head[] = "test host: floating-point trap (SIGFPE), host environment ";
  ssize_t ignored = write(2, head, sizeof head - 1);
  ignored = write(2, trap_env_name, std::strlen(trap_env_name));
  ignored = write(2, "\n", 1);
  (void)ignored;
  _exit(3);
}
void watch_fp_traps() {
  struct sigaction old {};
  sigaction(SIGFPE, nullptr, &old);
  if (old.sa_handler == SIG_DFL) std::signal(SIGFPE, on_fp_trap);
}
#endif

}  // namespace

void set_host_fp_env(const FpEnv& env) {
  chosen_env = &env;
  trap_env_name = env.name;
}

const FpEnv& host_fp_env() {
  if (chosen_env == nullptr) set_host_fp_env(env_from_environment());
  return *chosen_env;
}

// The recording half of the message callback, in the program's own state;
// `seen` is the state the module called the callback in (x87 image, then
// MXCSR at +28), which must be the host's.
int32_t record_message(int32_t code, const char* text, const unsigned char* seen);

struct Library::Impl {
  std::string path;
  void* handle = nullptr;
  const void* fn[EXPORT_COUNT] = {};
  int32_t version = 0;
  mutable const void* last_gv = nullptr;
  mutable std::vector<std::string> faults;

  uint32_t call(Export e, std::initializer_list<uint32_t> args) const {
    uint32_t a[MAX_EXPORT_ARGS];
    require(args.size() <= MAX_EXPORT_ARGS);
    std::copy(args.begin(), args.end(), a);
    int32_t n = static_cast<int32_t>(args.size());
    int32_t left = -1;
    static bool watching = (watch_fp_traps(), true);
    (void)watching;
    const FpEnv& env = host_fp_env();
    const EnvImage& img = image_of(env);
    ActiveCall c{img.load, &img, env.name, EXPORTS[e].name, &faults};
    ActiveCall* outer = active_call;
    active_call = &c;
    uint32_t r = testhost_call(fn[e], a, n, &left, CALL_MISALIGN, &c.fp);
    active_call = outer;
    std::string changed = fp_difference(c.fp.x87_out, c.fp.mxcsr_out, img);
    if (!changed.empty())
      faults.push_back(std::string(EXPORTS[e].name) + " handed the host (floating-point environment " + env.name +
                       ") another state than it was called in: " + changed);
    int32_t removed = 4 * n - left;
    if (removed != EXPORTS[e].arg_bytes)
      faults.push_back(std::string(EXPORTS[e].name) + " removed " + std::to_string(removed) +
                       " bytes of arguments from the stack; callee-pops means " +
                       std::to_string(EXPORTS[e].arg_bytes));
    return r;
  }
};

namespace {

#if defined(_WIN32)
// Why LoadLibraryA failed, in words: the common codes as a user can act on
// them, any other as the system words it.
std::string load_failure(DWORD code) {
  std::string what;
  switch (code) {
    case ERROR_MOD_NOT_FOUND: what = "the file, or a DLL it needs, was not found"; break;
    case ERROR_BAD_EXE_FORMAT: what = "not a 32-bit Windows DLL: a 64-bit build, or not a DLL at all"; break;
    case ERROR_PROC_NOT_FOUND: what = "a function it imports is missing from a DLL it needs"; break;
    case ERROR_DLL_INIT_FAILED: what = "its initialisation failed"; break;
    case ERROR_ACCESS_DENIED: what = "access denied"; break;
    default: {
      char* text = nullptr;
      DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                               nullptr, code, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
      if (n > 0) what.assign(text, n);
      LocalFree(text);
      while (!what.empty() && (what.back() == '\n' || what.back() == '\r' || what.back() == '.')) what.pop_back();
      if (what.empty()) what = "the system gives no reason";
    }
  }
  return what + " (Windows error " + std::to_string(code) + ")";
}
#else
// dlerror's text without the path it starts with, which the caller names.
std::string load_failure(const std::string& path) {
  const char* why = dlerror();
  std::string text = why != nullptr ? why : "dlopen failed";
  std::string prefix = path + ": ";
  return text.rfind(prefix, 0) == 0 ? text.substr(prefix.size()) : text;
}
#endif

}  // namespace

std::unique_ptr<Library> Library::load(const std::string& path, std::string* error) {
  auto fail = [&](const std::string& why) -> std::unique_ptr<Library> {
    if (error) *error = path + ": " + why;
    return nullptr;
  };
  std::unique_ptr<Library> lib(new Library);
  lib->impl_ = std::make_unique<Impl>();
  Impl& m = *lib->impl_;
  m.path = path;
#if defined(_WIN32)
  HMODULE h = LoadLibraryA(path.c_str());
  if (h == nullptr) return fail(load_failure(GetLastError()));
  m.handle = reinterpret_cast<void*>(h);
  for (int e = 0; e < EXPORT_COUNT; ++e) {
    FARPROC by_name = GetProcAddress(h, EXPORTS[e].name);
    FARPROC by_ordinal = GetProcAddress(h, reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(EXPORTS[e].ordinal)));
    if (by_name == nullptr) return fail(std::string("no export named ") + EXPORTS[e].name);
    if (by_ordinal == nullptr) return fail("no export at ordinal " + std::to_string(EXPORTS[e].ordinal));
    if (by_name != by_ordinal)
      return fail(std::string(EXPORTS[e].name) + " is at " + hex(reinterpret_cast<uintptr_t>(by_name)) +
                  " but ordinal " + std::to_string(EXPORTS[e].ordinal) + " is at " +
                  hex(reinterpret_cast<uintptr_t>(by_ordinal)));
    m.fn[e] = reinterpret_cast<const void*>(by_name);
  }
#else
  // RTLD_LOCAL: the two widths export the same names and must not bind to
  // each other.
  m.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (m.handle == nullptr) return fail(load_failure(path));
  for (int e = 0; e < EXPORT_COUNT; ++e) {
    m.fn[e] = dlsym(m.handle, EXPORTS[e].name);
    if (m.fn[e] == nullptr) return fail(std::string("no export named ") + EXPORTS[e].name);
  }
#endif
  m.version = lib->version_info();
  return lib;
}

Library::~Library() {
  if (!impl_ || impl_->handle == nullptr) return;
#if defined(_WIN32)
  FreeLibrary(reinterpret_cast<HMODULE>(impl_->handle));
#else
  dlclose(impl_->handle);
#endif
}

int32_t Library::orvane_external(void* slots, int32_t ignored, uint32_t function_index) const {
  return static_cast<int32_t>(impl_->call(ORVANE_EXTERNAL, {word(slots), static_cast<uint32_t>(ignored), function_index}));
}

int32_t Library::user_definition(int32_t position, int32_t* const out[10]) const {
  return static_cast<int32_t>(impl_->call(
      USER_DEFINITION, {static_cast<uint32_t>(position), word(out[0]), word(out[1]), word(out[2]), word(out[3]),
                        word(out[4]), word(out[5]), word(out[6]), word(out[7]), word(out[8]), word(out[9])}));
}

int32_t Library::version_info() const { return static_cast<int32_t>(impl_->call(VERSION_INFO, {})); }

// A 16-bit result: only ax is defined.
int16_t Library::funcversion_info() const {
  return static_cast<int16_t>(impl_->call(FUNCVERSION_INFO, {}) & 0xFFFFu);
}

int32_t Library::set_gv(void* gv) const {
  impl_->last_gv = gv;
  return static_cast<int32_t>(impl_->call(SET_GV, {word(gv)}));
}

int32_t Library::simulation_setup(int32_t ignored) const {
  return static_cast<int32_t>(impl_->call(SIMULATION_SETUP, {static_cast<uint32_t>(ignored)}));
}

int32_t Library::simulation_shutdown(int32_t ignored) const {
  return static_cast<int32_t>(impl_->call(SIMULATION_SHUTDOWN, {static_cast<uint32_t>(ignored)}));
}

Width Library::width() const { return impl_->version == VERSION_SINGLE ? Width::Single : Width::Double; }
bool Library::version_ok() const { return impl_->version == VERSION_DOUBLE || impl_->version == VERSION_SINGLE; }
const std::string& Library::path() const { return impl_->path; }
const void* Library::current_gv() const { return impl_->last_gv; }
void Library::note_fault(const std::string& text) const { impl_->faults.push_back(text); }
std::vector<std::string> Library::take_faults() const {
  std::vector<std::string> f;
  f.swap(impl_->faults);
  return f;
}

// ---------------------------------------------------------------------------
// Array

namespace {
constexpr size_t DIMINFO_SIZE = 108;  // through n_subscripts (+104, 2 bytes) and 2 bytes of padding
constexpr size_t VECTORARG_SIZE = 12;
constexpr size_t DIM_AT = GUARD;                                  // DimInfo in the shape buffer
constexpr size_t VEC_AT = DIM_AT + DIMINFO_SIZE + GUARD;          // VectorArg in the shape buffer
constexpr size_t SHAPE_SIZE = VEC_AT + VECTORARG_SIZE + GUARD;

size_t extent_at(int k) { return 4 + 4 * static_cast<size_t>(k); }
size_t stride_at(int k) { return 36 + 4 * static_cast<size_t>(k); }
size_t family_at(int k) { return 68 + 4 * static_cast<size_t>(k); }
constexpr size_t N_SUBSCRIPTS_AT = 104;

size_t element_count(const std::vector<int32_t>& extents) {
  size_t n = 1;
  for (int32_t e : extents) n *= static_cast<size_t>(e < 0 ? 0 : e);
  return n;
}
}  // namespace

// The elements, with a guard zone on each side.
struct Array::Storage {
  Width width;
  size_t n;
  std::vector<unsigned char> bytes;
  bool fault_noted = false;  // a call was blamed for a broken guard; not blamed again
  Storage(Width w, size_t count) : width(w), n(count), bytes(2 * GUARD + count * bytes_of(w), GUARD_BYTE) {
    std::memset(bytes.data() + GUARD, 0, count * bytes_of(w));
  }
  unsigned char* element(size_t i) { return bytes.data() + GUARD + i * bytes_of(width); }
  bool guards_intact() const {
    return guard_intact(bytes.data()) && guard_intact(bytes.data() + GUARD + n * bytes_of(width));
  }
};

// The DimInfo and the VectorArg, each between guard zones.  The library
// writes none of it, so the whole buffer is compared with the copy that the
// setters keep.
struct Array::Shape {
  std::vector<unsigned char> bytes;
  std::vector<unsigned char> expected;
  bool fault_noted = false;  // as Storage::fault_noted
  Shape() : bytes(SHAPE_SIZE, GUARD_BYTE) {}
  unsigned char* dim() { return bytes.data() + DIM_AT; }
  unsigned char* vec() { return bytes.data() + VEC_AT; }
  void put_i32(size_t at, int32_t v) {
    store_i32(dim() + at, v);
    store_i32(expected.data() + DIM_AT + at, v);
  }
  void seal() { expected = bytes; }
};

Array::Array(Width w, std::vector<int32_t> extents, std::vector<int32_t> family_ids) {
  require(extents.size() <= 8);
  width_ = w;
  storage_ = std::make_shared<Storage>(w, element_count(extents));
  *this = view(0, std::move(extents), std::move(family_ids));
}

Array Array::of(Width w, const std::vector<double>& values, int32_t family_id) {
  Array a(w, {static_cast<int32_t>(values.size())}, {family_id});
  a.set_values(values);
  return a;
}

Array Array::view(size_t offset, std::vector<int32_t> extents, std::vector<int32_t> family_ids) const {
  require(extents.size() <= 8);
  require(family_ids.size() <= extents.size());
  require(offset_ + offset <= storage_->n);
  Array v;
  v.width_ = width_;
  v.storage_ = storage_;
  v.offset_ = offset_ + offset;
  v.shape_ = std::make_shared<Shape>();
  Shape& s = *v.shape_;
  std::memset(s.dim(), 0, DIMINFO_SIZE);
  std::memset(s.dim(), HOST_DATA_BYTE, 8);                   // host data +0 .. +7
  std::memset(s.dim() + DIMINFO_SIZE - 2, HOST_DATA_BYTE, 2);  // padding after n_subscripts
  int n = static_cast<int>(extents.size());
  int32_t stride = 1;  // row-major: the last dimension is consecutive
  for (int k = n; k >= 1; --k) {
    int32_t family = k - 1 < static_cast<int>(family_ids.size()) ? family_ids[k - 1] : 100 + k;
    store_i32(s.dim() + extent_at(k), extents[k - 1]);
    store_i32(s.dim() + stride_at(k), stride);
    store_i32(s.dim() + family_at(k), family);
    stride *= extents[k - 1];
  }
  int16_t ns = static_cast<int16_t>(n);
  std::memcpy(s.dim() + N_SUBSCRIPTS_AT, &ns, 2);
  store_ptr(s.vec() + 0, storage_->element(v.offset_));
  store_u32(s.vec() + 4, 0x5A5A5A5Au);  // host data, not read
  store_ptr(s.vec() + 8, s.dim());
  s.seal();
  return v;
}

Width Array::width() const { return width_; }
size_t Array::size() const { return storage_->n - offset_; }

double Array::get(size_t i) const {
  require(i < size());
  return load_real(width_, storage_->element(offset_ + i));
}

void Array::set(size_t i, double v) {
  require(i < size());
  store_real(width_, storage_->element(offset_ + i), v);
}

std::vector<double> Array::values(size_t n) const {
  std::vector<double> out;
  for (size_t i = 0; i < n; ++i) out.push_back(get(i));
  return out;
}

void Array::set_values(const std::vector<double>& v) { set_values(v.data(), v.size()); }

// A host writes a whole variable at a time (a rate that changes at every
// step): the width is one test, the bounds one check.
void Array::set_values(const double* v, size_t n) {
  require(n <= size());
  unsigned char* p = storage_->element(offset_);
  if (width_ == Width::Double) {
    std::memcpy(p, v, n * sizeof(double));
    return;
  }
  for (size_t i = 0; i < n; ++i) {
    float f = static_cast<float>(v[i]);
    std::memcpy(p + i * sizeof f, &f, sizeof f);
  }
}

uint64_t Array::bits(size_t i) const {
  require(i < size());
  uint64_t b = 0;
  std::memcpy(&b, storage_->element(offset_ + i), bytes_of(width_));
  return b;
}

void Array::set_bits(size_t i, uint64_t b) {
  require(i < size());
  std::memcpy(storage_->element(offset_ + i), &b, bytes_of(width_));
}

void Array::set_n_subscripts(int16_t n) {
  std::memcpy(shape_->dim() + N_SUBSCRIPTS_AT, &n, 2);
  std::memcpy(shape_->expected.data() + DIM_AT + N_SUBSCRIPTS_AT, &n, 2);
}
void Array::set_extent(int k, int32_t e) {
  require(k >= 1 && k <= 8);
  shape_->put_i32(extent_at(k), e);
}
void Array::set_stride(int k, int32_t s) {
  require(k >= 1 && k <= 8);
  shape_->put_i32(stride_at(k), s);
}
void Array::set_family(int k, int32_t id) {
  require(k >= 1 && k <= 8);
  shape_->put_i32(family_at(k), id);
}

void* Array::arg() const { return shape_->vec(); }
const void* Array::key() const { return storage_->element(offset_); }
bool Array::guards_intact() const { return storage_->guards_intact() && shape_->bytes == shape_->expected; }

// ---------------------------------------------------------------------------
// Gv

namespace {
struct GvLayout {
  size_t current_time, time_step, advance_time, callback, tail, size;
};
GvLayout gv_layout(Width w) {
  size_t r = bytes_of(w);
  size_t late = w == Width::Double ? 32 : 0;  // everything from the callback on moves with the reals
  return {32, 32 + r, 32 + 3 * r, 288 + late, 372 + late, 376 + late};
}
}  // namespace

Gv::Gv(Width w) : width_(w), bytes_(2 * GUARD + gv_layout(w).size, GUARD_BYTE) {
  std::memset(bytes_.data() + GUARD, HOST_DATA_BYTE, gv_layout(w).size);
  expected_ = bytes_;
  set_head_sentinel(GV_HEAD);
  set_tail_sentinel(GV_TAIL);
  set_current_time(0);
  set_time_step(1);
  set_advance_time(0);
  set_callback(nullptr);
}

void Gv::put(size_t at, const void* v, size_t n) {
  std::memcpy(bytes_.data() + GUARD + at, v, n);
  std::memcpy(expected_.data() + GUARD + at, v, n);
}

void Gv::set_current_time(double t) {
  unsigned char b[8];
  store_real(width_, b, t);
  put(gv_layout(width_).current_time, b, bytes_of(width_));
}
void Gv::set_time_step(double dt) {
  unsigned char b[8];
  store_real(width_, b, dt);
  put(gv_layout(width_).time_step, b, bytes_of(width_));
}
void Gv::set_advance_time(double t) {
  unsigned char b[8];
  store_real(width_, b, t);
  put(gv_layout(width_).advance_time, b, bytes_of(width_));
}
void Gv::set_callback(void* f) {
  uint32_t u = word(f);
  put(gv_layout(width_).callback, &u, 4);
}
void Gv::set_head_sentinel(uint32_t v) { put(0, &v, 4); }
void Gv::set_tail_sentinel(uint32_t v) { put(gv_layout(width_).tail, &v, 4); }
void* Gv::data() { return bytes_.data() + GUARD; }

// The library only reads the GV: every byte, guards included, must still be
// what the host put there.
bool Gv::guards_intact() const { return bytes_ == expected_; }
void Gv::restore() { bytes_ = expected_; }

// ---------------------------------------------------------------------------
// Slots

namespace {
constexpr unsigned char SLOT_FILL = 0xC3;  // a slot nothing was put into
}

Slots::Slots(Width w, int n) : width_(w), n_(n), bytes_(2 * GUARD + static_cast<size_t>(n) * bytes_of(w), GUARD_BYTE) {
  require(n >= 1);
  std::memset(bytes_.data() + GUARD, SLOT_FILL, static_cast<size_t>(n) * bytes_of(w));
  inputs_ = bytes_;
}

void Slots::vector(int i, const Array& a, uint32_t upper) {
  require(i >= 0 && i < n_);
  unsigned char* p = bytes_.data() + GUARD + static_cast<size_t>(i) * bytes_of(width_);
  store_ptr(p, a.arg());
  if (width_ == Width::Double) store_u32(p + 4, upper);
  std::memcpy(inputs_.data() + (p - bytes_.data()), p, bytes_of(width_));
}

void Slots::scalar(int i, double v) {
  require(i >= 0 && i < n_);
  unsigned char* p = bytes_.data() + GUARD + static_cast<size_t>(i) * bytes_of(width_);
  store_real(width_, p, v);
  std::memcpy(inputs_.data() + (p - bytes_.data()), p, bytes_of(width_));
}

double Slots::result() const { return load_real(width_, bytes_.data() + GUARD); }

uint64_t Slots::result_bits() const {
  uint64_t b = 0;
  std::memcpy(&b, bytes_.data() + GUARD, bytes_of(width_));
  return b;
}

void* Slots::data() { return bytes_.data() + GUARD; }

bool Slots::guards_intact() const {
  return guard_intact(bytes_.data()) && guard_intact(bytes_.data() + GUARD + static_cast<size_t>(n_) * bytes_of(width_));
}

void Slots::restore_inputs() {
  std::memcpy(bytes_.data() + GUARD, inputs_.data() + GUARD, static_cast<size_t>(n_) * bytes_of(width_));
}

bool Slots::inputs_unchanged() const {
  size_t first = GUARD + bytes_of(width_);  // slot 1
  return std::memcmp(bytes_.data() + first, inputs_.data() + first, bytes_.size() - first) == 0;
}

// ---------------------------------------------------------------------------
// Call

Call::Call(Width w, uint32_t function_index, const std::vector<Arg>& args)
    : index_(function_index), slots_(w, args.empty() ? 1 : static_cast<int>(args.size())) {
  for (size_t i = 0; i < args.size(); ++i) {
    int slot = static_cast<int>(i);
    if (const Array* const* v = std::get_if<const Array*>(&args[i])) {
      require(*v != nullptr && (*v)->width() == w);
      slots_.vector(slot, **v);
      arrays_.push_back(*v);
      array_slots_.push_back(slot);
    } else {
      slots_.scalar(slot, std::get<double>(args[i]));
    }
  }
}

void Call::set_scalar(int i, double v) {
  require(std::find(array_slots_.begin(), array_slots_.end(), i) == array_slots_.end());
  inputs_changed_ |= !slots_.inputs_unchanged();
  slots_.scalar(i, v);
}

uint32_t Call::function_index() const { return index_; }

// ---------------------------------------------------------------------------
// Host

namespace {

// What the message function writes to: the current host's.
struct Recorder {
  const Array* watched = nullptr;
  std::vector<Message> messages;
};

Recorder* current_host = nullptr;

}  // namespace

// The host's message function records the message and the watched element
// at that moment; the callback (testhost_message) checks its state first.
int32_t record_message(int32_t code, const char* text, const unsigned char* seen) {
  if (ActiveCall* c = active_call) {
    uint32_t mxcsr;
    std::memcpy(&mxcsr, seen + 28, 4);
    std::string d = fp_difference(seen, mxcsr, *c->want);
    if (!d.empty())
      c->faults->push_back(std::string("the message callback ran during ") + c->export_name +
                           " in another floating-point state than the host's (" + c->env_name + "): " + d);
  }
  Recorder* h = current_host;
  if (h == nullptr) return 0;
  double watched = h->watched != nullptr ? h->watched->get(0) : std::nan("");
  h->messages.push_back({code, text != nullptr ? std::string(text) : std::string("(null text)"), watched});
  return 0;
}

struct Host::Impl {
  const Library* lib;
  Gv gv;
  int32_t set_gv_result = 0;
  int32_t last_dispatch = 0;
  long calls = 0;
  Checks checks = Checks::EveryCall;
  Recorder recorder;
  explicit Impl(const Library& l) : lib(&l), gv(l.width()) {}
};

Host::Host(const Library& lib) : impl_(std::make_unique<Impl>(lib)) {
  impl_->gv.set_callback(reinterpret_cast<void*>(&testhost_message));
  make_current();
}

Host::~Host() {
  if (current_host == &impl_->recorder) current_host = nullptr;
  // The module must not keep a pointer to a record that is gone.
  if (impl_->lib->current_gv() == impl_->gv.data()) impl_->lib->set_gv(nullptr);
}

void Host::make_current() {
  current_host = &impl_->recorder;
  impl_->set_gv_result = impl_->lib->set_gv(impl_->gv.data());
}

const Library& Host::library() const { return *impl_->lib; }
Width Host::width() const { return impl_->lib->width(); }
Gv& Host::gv() { return impl_->gv; }
int32_t Host::set_gv_result() const { return impl_->set_gv_result; }

void Host::set_dt(double dt) { impl_->gv.set_time_step(dt); }
void Host::set_time(double t) {
  impl_->gv.set_current_time(t);
  impl_->gv.set_advance_time(t);
}

double Host::call(uint32_t function_index, std::initializer_list<Arg> args) {
  Call c(width(), function_index, std::vector<Arg>(args));
  return call(c);
}

// After the call: every record it was given, and the GV, still hold what
// the host put there.  The text of a fault is made only when there is one.
double Host::call(Call& c) {
  long call_no = ++impl_->calls;
  // The last call's result is in slot 0, over the first argument, and a
  // slot the library changed must not reach the next call: every slot gets
  // back what the host put there, a change remembered for records_intact.
  c.inputs_changed_ |= !c.slots_.inputs_unchanged();
  c.slots_.restore_inputs();
  impl_->last_dispatch = impl_->lib->orvane_external(c.slots_.data(), 0x7EADBEEF, c.index_);
  if (impl_->checks == Checks::None) return c.slots_.result();
  auto what = [&] {
    return "call " + std::to_string(call_no) + " (function index " + std::to_string(c.index_) + ")";
  };
  if (!c.slots_.guards_intact()) impl_->lib->note_fault(what() + " wrote outside its argument slots");
  if (!c.slots_.inputs_unchanged()) impl_->lib->note_fault(what() + " changed an argument slot other than slot 0");
  for (size_t k = 0; k < c.arrays_.size(); ++k) {
    Array::Storage& storage = *c.arrays_[k]->storage_;
    Array::Shape& shape = *c.arrays_[k]->shape_;
    bool storage_hit = !storage.guards_intact() && !storage.fault_noted;
    bool shape_hit = shape.bytes != shape.expected && !shape.fault_noted;
    if (!storage_hit && !shape_hit) continue;
    storage.fault_noted |= storage_hit;
    shape.fault_noted |= shape_hit;
    impl_->lib->note_fault(what() + " wrote outside the vector in slot " + std::to_string(c.array_slots_[k]) +
                           " or into its DimInfo or VectorArg");
  }
  if (!impl_->gv.guards_intact()) impl_->lib->note_fault(what() + " wrote into the GV's host data or guards");
  return c.slots_.result();
}

int32_t Host::last_dispatch_result() const { return impl_->last_dispatch; }

void Host::set_checks(Checks c) { impl_->checks = c; }

bool Host::records_intact(const Call& c) const {
  if (c.inputs_changed_ || !c.slots_.guards_intact() || !c.slots_.inputs_unchanged()) return false;
  for (const Array* a : c.arrays_)
    if (!a->guards_intact()) return false;
  return impl_->gv.guards_intact();
}

void Host::watch(const Array* level) { impl_->recorder.watched = level; }
std::vector<Message>& Host::messages() { return impl_->recorder.messages; }
void Host::clear_messages() { impl_->recorder.messages.clear(); }

int32_t Host::setup() {
  impl_->calls = 0;
  impl_->gv.restore();
  return impl_->lib->simulation_setup(0);
}
int32_t Host::shutdown() { return impl_->lib->simulation_shutdown(0); }

}  // namespace testhost

// The halves of the message callback and the calibration the assembly
// routines call, under their plain symbol names.
extern "C" CallFp* testhost_own_fp() { return testhost::active_call != nullptr ? &testhost::active_call->fp : nullptr; }
extern "C" int32_t testhost_record_message(int32_t code, const char* text, const unsigned char* seen) {
  return testhost::record_message(code, text, seen);
}
