// A fuzzer that plays a host: the input bytes choose a sequence of host
// operations over a small pool of host arrays, and after every operation the
// harness checks what a host can see (plus the registry's own consistency):
//   - no byte outside the memory a call may write has changed: argument
//     arrays (beyond the elements the function writes), their DimInfo and
//     VectorArg records, the GV, the argument slots, and the guard zones
//     around every one of them; the guard zones and the bytes of the records
//     the library never reads are also poisoned, so that ASan stops at a
//     read there;
//   - orvane_external answers 1 for indices 0 to 10 and 0 (slot 0
//     untouched) for any other; set_gv, simulation_setup and
//     simulation_shutdown answer as they must;
//   - every message has code 5 and is one of the library's texts;
//   - right after a shift of an active level whose values are all finite,
//     the level's group values sum (to rounding) to a COHORT COUNT over the
//     whole chain;
//   - after simulation_shutdown no block of the library is allocated and no
//     record is left;
//   - no call runs longer than CALL_TIME_BOUND;
//   - every call is made in a host floating-point state chosen for it
//     (exceptions unmasked, other rounding, flush-to-zero, lower x87
//     precision, flags raised before) and hands exactly that state back;
//     the message function runs in it (see HostFp).
// The library's objects are linked in (compiled with coverage feedback), and
// the harness calls the exported entry points exactly as a host does.
//
// Byte format (every read past the end yields 0): four family sizes, then
// operations, each an opcode byte (mod OP_COUNT) and its operands; see the
// op_* functions.  fuzz/make_seeds.py writes inputs in this format.
#include <sanitizer/asan_interface.h>

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "cohort/cohort_record.h"
#include "runtime/host_runtime.h"

#define STDCALL __attribute__((stdcall))

extern "C" {
int32_t STDCALL orvane_external(void* slots, int32_t ignored, uint32_t function_index);
int32_t STDCALL user_definition(int32_t position, int32_t* out1, int32_t* out2, int32_t* out3, int32_t* out4,
                                int32_t* out5, int32_t* out6, int32_t* out7, int32_t* out8, int32_t* out9,
                                int32_t* out10);
int32_t STDCALL version_info();
int16_t STDCALL funcversion_info();
int32_t STDCALL set_gv(void* gv);
int32_t STDCALL simulation_setup(int32_t ignored);
int32_t STDCALL simulation_shutdown(int32_t ignored);
}

namespace {

#ifdef ORVEXT_SINGLE
constexpr int W = 4;  // bytes of a host real
typedef float Real;
#else
constexpr int W = 8;
typedef double Real;
#endif

// Seconds; a call beyond this counts as a hang.  The longest legitimate call,
// a shift of a chain of 10,000,000 elements, takes about a second here.
constexpr double CALL_TIME_BOUND = 10.0;
constexpr int MAX_ARRAYS = 16;
// Conveyor elements an input may have the library (and the checks) walk
// before its remaining operations are skipped: chains of 10,000,000
// elements are legitimate, but an input shifting several of them hundreds of
// times would only spend the fuzzer's time (and exceed its timeout).
constexpr double WORK_BUDGET = 4e7;
constexpr int FAMILIES = 4;       // family ids 1 .. 4
constexpr int MAX_FAMILY_SIZE = 16;
constexpr size_t GUARD = 256;     // bytes before and after every block
constexpr unsigned char GUARD_BYTE = 0xA5;

[[noreturn]] void fail(const char* what, const std::string& detail = "") {
  std::fprintf(stderr, "\n*** host invariant broken: %s %s\n", what, detail.c_str());
  std::fflush(stderr);
  std::abort();
}

double now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// A block of host memory with guard zones: [GUARD | body | GUARD].  The
// guards and the body's `hidden` ranges (host bytes the library never reads)
// are poisoned; snapshot() and changed() compare every byte of the block.
class Block {
 public:
  explicit Block(size_t size) : size_(size) {
    raw_ = static_cast<unsigned char*>(std::aligned_alloc(16, round16(2 * GUARD + size)));
    std::memset(raw_, GUARD_BYTE, 2 * GUARD + size);
    std::memset(body(), 0, size);
    poison();
  }
  ~Block() {
    unpoison();
    std::free(raw_);
  }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;

  unsigned char* body() const { return raw_ + GUARD; }
  size_t size() const { return size_; }
  // A body range the library must never touch: poisoned from now on.
  void hide(size_t offset, size_t n) {
    hidden_.push_back({offset, n});
    poison();
  }
  void snapshot() {
    unpoison();
    saved_.assign(raw_, raw_ + 2 * GUARD + size_);
    poison();
  }
  // The first changed byte outside the allowed body ranges, or -1; offsets
  // are relative to the body (negative: in the front guard).
  long changed(const std::vector<std::pair<size_t, size_t>>& allowed = {}) {
    unpoison();
    long where = -1;
    if (std::memcmp(raw_, saved_.data(), 2 * GUARD + size_) == 0) {
      poison();
      return -1;
    }
    for (size_t i = 0; i < 2 * GUARD + size_ && where < 0; ++i) {
      if (raw_[i] == saved_[i]) continue;
      long off = static_cast<long>(i) - static_cast<long>(GUARD);
      bool ok = false;
      for (auto [lo, hi] : allowed)
        if (off >= 0 && static_cast<size_t>(off) >= lo && static_cast<size_t>(off) < hi) ok = true;
      if (!ok) where = off;
    }
    poison();
    return where;
  }

 private:
  static size_t round16(size_t n) { return (n + 15) / 16 * 16; }
  void poison() {
    ASAN_POISON_MEMORY_REGION(raw_, GUARD);
    ASAN_POISON_MEMORY_REGION(body() + size_, GUARD);
    for (auto [off, n] : hidden_) ASAN_POISON_MEMORY_REGION(body() + off, n);
  }
  void unpoison() { ASAN_UNPOISON_MEMORY_REGION(raw_, 2 * GUARD + size_); }

  size_t size_;
  unsigned char* raw_;
  std::vector<unsigned char> saved_;
  std::vector<std::pair<size_t, size_t>> hidden_;
};

void put_real(unsigned char* p, double v) {
  Real r = static_cast<Real>(v);
  std::memcpy(p, &r, W);
}
double get_real(const unsigned char* p) {
  Real r;
  std::memcpy(&r, p, W);
  return r;
}
void put_i32(unsigned char* p, int32_t v) { std::memcpy(p, &v, 4); }

// The input, read from the front; past its end every byte is 0.
struct Reader {
  const uint8_t* data;
  size_t size;
  size_t pos = 0;
  bool more() const { return pos < size; }
  uint8_t u8() { return pos < size ? data[pos++] : 0; }
  size_t pick(size_t n) { return n == 0 ? 0 : u8() % n; }
  // A real: quarter steps from -8 to 23.75, a palette of awkward values, or
  // the next 8 bytes as a double.
  double real() {
    static const double palette[] = {
        0.0, -0.0, 1.0, -1.0, 0.1, 0.5, 1e-300, 1e300, std::numeric_limits<double>::max(),
        -std::numeric_limits<double>::max(), std::numeric_limits<double>::min(), 4.9e-324,
        INFINITY, -INFINITY, NAN, -NAN, NA_VALUE, 1e9, -1e9, 2147483648.0, -2147483649.0, 1e15,
        3.4028234663852886e38, 1e39, 100.0, 1000.0, 0.01, 1.0 / 3, 2.5, 1.2, 1.4, 0.25, 4.0, 1e-9,
        0.001, 36500.0, 1e7, 0.124999, 0.125, 1e-45,
    };
    uint8_t b = u8();
    if (b < 0x80) return (b - 0x20) * 0.25;
    if (b < 0xF0) return palette[(b - 0x80) % (sizeof palette / sizeof palette[0])];
    double v = 0;
    unsigned char raw[8];
    for (unsigned char& c : raw) c = u8();
    std::memcpy(&v, raw, 8);
    return v;
  }
};

// The host's catalogue, as the host sees it through user_definition.
struct FnShape { int n_args, n_vector; };
const FnShape SHAPES[11] = {{5, 2}, {8, 4}, {6, 3}, {7, 4}, {3, 1}, {1, 1},
                            {7, 6}, {7, 7}, {2, 2}, {5, 2}, {3, 2}};
enum { F_COUNT = 4, F_SHIFT = 5, F_SSMC = 7, F_ADJUST = 8, F_COPREV = 9, F_LIFE = 10 };

// The library's message texts.  A %d stands for a whole number, a %s for
// any non-empty text (the argument names the library fills in).
const char* const TEXTS[] = {
    "allocation failure in COHORT SHIFT",
    "allocation failure in COHORT_CONTROL...",
    "COMPUTE_COPREVALENCE allocation failure",
    "You must have a COHORT SHIFT function for the shifting level",
    "You must have a COHORT SHIFT function for the source level",
    "Check elmcount matches in COHORT CONTROL... and COMP SS PREVALENCE",
    "COHORT SS PREVALENCE COMP failure1 - check COHORT SHIFT usage",
    "COHORT SS PREVALENCE COMP failure2 - check COHORT SHIFT usage",
    "COHORT SS PREVALENCE COMP can't find population",
    "COHORT SSMC PREVALENCE COMP lost prior condition vector",
    "For COHORT_CONTROL... internal error ",
    "For COHORT_CONTROL... internal error 1",
    "For COHORT_CONTROL... init_lev must be subscripted",
    "For COHORT_CONTROL... init_time_in_group must be subscripted",
    "For COHORT_CONTROL... init_time_in_group must have same final subscript as init_lev",
    "For COHORT_CONTROL... Level must contain at least 2 groups",
    "For COHORT_CONTROL... init_lev must contain more groups than lev",
    "For COHORT_CONTROL... init_time_in_group must divide into time_in_group",
    "For COHORT_CONTROL... init_time_in_group or time_in_group not time_step multiples",
    "For COHORT_CONTROL... init_time_in_group total longer than time_in_group",
    "For COHORT_CONTROL... init_time_in_group total shorter than time_in_group",
    "LHS must be subscripted",
    "data argument must be subscripted",
    "data and level must have same final subscript",
    "COMPUTE_COPREVALENCE prevalence and condition_relationship must be subscritped",
    "COMPUTE_COPREVALENCE last condition_relationship subscript must be in prevalence",
    "Must have at least %d subscripts for level to use this function",
    "For COHORT_CONTROL... %s must have at elast %d subscripts",
    "For COHORT_CONTROL... %s must have same final(%d) subscript as Level",
#include "extra_messages.inc"
};

// Whether text is what format gives for some numbers and names.
bool matches(const char* text, const char* format) {
  for (;;) {
    if (format[0] == '%' && format[1] == 'd') {
      const char* t = text;
      if (*t == '-') ++t;
      if (*t < '0' || *t > '9') return false;
      while (*t >= '0' && *t <= '9') ++t;
      text = t;
      format += 2;
    } else if (format[0] == '%' && format[1] == 's') {
      for (const char* t = text + 1; t <= text + std::strlen(text); ++t)
        if (*text != '\0' && matches(t, format + 2)) return true;
      return false;
    } else if (*format == '\0') {
      return *text == '\0';
    } else if (*format++ != *text++) {
      return false;
    }
  }
}

bool known_message(const char* text) {
  for (const char* k : TEXTS)
    if (matches(text, k)) return true;
  return false;
}

long messages_seen = 0;
bool in_call = false;
// The host's floating-point state around a call.  Every call into the
// library is made in one of HOST_FPS, chosen by the input's bytes read so
// far and the calls made, loaded just before the call; just after it the
// state must be exactly the one loaded (both control words, MXCSR's flags,
// the x87 flags, stack top and tags), and the message function must run in
// it.  The harness's own state is put back after the check.  (A trap
// inside the library ends the run as a crash.)  An x87 exception left
// pending by the host is not tried here: the message function is C++ code
// whose x87 instructions (the sanitizers' atomics) would fire it.
struct HostFp {
  const char* name;
  uint32_t mxcsr;        // control and flags
  uint16_t x87_control;  // masks, precision, rounding
  uint16_t x87_flags;    // sticky flags raised before the call (masked ones only)
};
const HostFp HOST_FPS[] = {
    {"default", 0x1F80, 0x037F, 0x00},          {"flags-set", 0x1FBF, 0x037F, 0x3F},
    {"unmasked-windows", 0x1930, 0x1332, 0x30}, {"unmasked-all", 0x0000, 0x0340, 0x00},
    {"round-down", 0x3F80, 0x077F, 0x00},       {"round-up", 0x5F80, 0x0B7F, 0x00},
    {"round-zero", 0x7F80, 0x0F7F, 0x00},       {"ftz-daz", 0x9FC0, 0x037F, 0x00},
    {"x87-24", 0x1F80, 0x007F, 0x00},           {"x87-53", 0x1FA0, 0x027F, 0x20},
};
constexpr size_t N_HOST_FPS = sizeof HOST_FPS / sizeof HOST_FPS[0];

struct FpState {
  unsigned char x87[28];  // a 32-bit fnstenv image: control +0, status +4, tags +8
  uint32_t mxcsr;
};
// fnstenv masks every x87 exception once it has stored the state: a state
// saved is loaded again to go on in it.
inline void save_fp(FpState* s) { __asm__ volatile("fnstenv %0\n\tstmxcsr %1" : "=m"(s->x87), "=m"(s->mxcsr) : : "memory"); }
inline void load_fp(const FpState* s) {
  __asm__ volatile("fnclex\n\tfldenv %0\n\tldmxcsr %1" : : "m"(s->x87), "m"(s->mxcsr) : "memory");
}

uint16_t u16_of(const unsigned char* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

// "" when two states agree in everything a call must hand back.
std::string fp_difference(const FpState& got, const FpState& want) {
  char buf[160];
  if (got.mxcsr == want.mxcsr && u16_of(got.x87) == u16_of(want.x87) &&
      (u16_of(got.x87 + 4) & 0x38FF) == (u16_of(want.x87 + 4) & 0x38FF) && u16_of(got.x87 + 8) == u16_of(want.x87 + 8))
    return "";
  std::snprintf(buf, sizeof buf, "MXCSR %04x (wanted %04x), x87 control %04x (%04x), status %04x (%04x), tags %04x (%04x)",
                got.mxcsr, want.mxcsr, u16_of(got.x87), u16_of(want.x87), u16_of(got.x87 + 4) & 0x38FF,
                u16_of(want.x87 + 4) & 0x38FF, u16_of(got.x87 + 8), u16_of(want.x87 + 8));
  return buf;
}

// Each host state as loaded, and as it reads back right away.
struct LoadedFp {
  FpState load, want;
};
const LoadedFp& loaded_fp(size_t i) {
  static LoadedFp made[N_HOST_FPS];
  static bool done = false;
  if (!done) {
    FpState own;
    save_fp(&own);
    load_fp(&own);
    for (size_t k = 0; k < N_HOST_FPS; ++k) {
      LoadedFp& m = made[k];
      m.load = own;
      uint16_t status = HOST_FPS[k].x87_flags, tags = 0xFFFF;
      std::memcpy(m.load.x87, &HOST_FPS[k].x87_control, 2);
      std::memcpy(m.load.x87 + 4, &status, 2);
      std::memcpy(m.load.x87 + 8, &tags, 2);
      m.load.mxcsr = HOST_FPS[k].mxcsr;
      load_fp(&m.load);
      save_fp(&m.want);
      load_fp(&own);
    }
    done = true;
  }
  return made[i];
}

// The host state of the call in progress, for the message function.
const LoadedFp* fp_in_call = nullptr;
const char* fp_name_in_call = "";

// ORVEXT_FUZZ_TRACE=1 prints every call and message (for reading a
// reproducer, not for fuzzing).
const bool trace = std::getenv("ORVEXT_FUZZ_TRACE") != nullptr;

int STDCALL on_message(int32_t code, const char* text) {
  if (!in_call) fail("message outside a call");
  if (code != MESSAGE_ERROR) fail("message code", std::to_string(code));
  if (text == nullptr) fail("null message text");
  size_t n = strnlen(text, MESSAGE_BUFFER_SIZE + 1);
  if (n > MESSAGE_BUFFER_SIZE - 1) fail("message longer than the message buffer");
  if (trace) std::fprintf(stderr, "    message: %s\n", text);
  if (!known_message(text)) fail("unknown message", text);
  if (fp_in_call != nullptr) {
    FpState seen;
    save_fp(&seen);
    load_fp(&seen);
    std::string d = fp_difference(seen, fp_in_call->want);
    if (!d.empty()) fail("message function not run in the host's floating-point state", std::string(fp_name_in_call) + ": " + d);
  }
  ++messages_seen;
  return 0;
}

// GV of this width, the offsets of the host's table.
constexpr size_t GV_SIZE = W == 8 ? 408 : 376;
constexpr size_t GV_CALLBACK = W == 8 ? 320 : 288;
constexpr size_t GV_TAIL = W == 8 ? 404 : 372;
constexpr size_t GV_CURRENT = 32, GV_DT = 32 + W, GV_ADVANCE = 32 + 3 * W;

// DimInfo: extent at 8, stride at 40, family at 72 (4 bytes x 8 each),
// n_subscripts (i16) at 104.  VectorArg: values at 0, dims at 8.
constexpr size_t DIM_SIZE = 106, VARG_SIZE = 12;

struct Storage {
  std::unique_ptr<Block> block;
  size_t count;  // elements
};

struct Arr {
  int storage;
  size_t offset;                  // first element, in elements
  int nsub;                       // 0, 1 or 2
  int32_t ext[2], fam[2];         // dimension k (1-based) at k - 1
  size_t own;                     // elements that belong to this argument from offset on
  std::unique_ptr<Block> dims, varg;
  int32_t last_ext() const { return nsub == 0 ? 0 : ext[nsub - 1]; }
};

struct Host {
  int32_t family_size[FAMILIES + 1];
  Block gv{GV_SIZE};
  std::vector<Storage> storages;
  std::vector<Arr> arrays;
  bool gv_installed = false;  // the library holds a GV it may call through

  Host() {
    unsigned char* g = gv.body();
    for (size_t i = 0; i < GV_SIZE; ++i) g[i] = static_cast<unsigned char>(0x5A ^ i);
    set_sentinels(0x3F278CB1u, 0x872E1DF3u);
    MessageCallback cb = on_message;
    std::memcpy(g + GV_CALLBACK, &cb, 4);
    put_real(g + GV_CURRENT, 0.0);
    put_real(g + GV_DT, 1.0);
    put_real(g + 32 + 2 * W, 0.0);
    put_real(g + GV_ADVANCE, 0.0);
    // The host data between the fields: the library has no business there.
    gv.hide(4, 28);
    gv.hide(32 + 2 * W, W);
    gv.hide(32 + 4 * W, GV_CALLBACK - (32 + 4 * W));
    gv.hide(GV_CALLBACK + 4, GV_TAIL - GV_CALLBACK - 4);
  }
  void set_sentinels(uint32_t head, uint32_t tail) {
    std::memcpy(gv.body(), &head, 4);
    std::memcpy(gv.body() + GV_TAIL, &tail, 4);
  }
  double gv_real(size_t off) { return get_real(gv.body() + off); }
  void set_gv_real(size_t off, double v) { put_real(gv.body() + off, v); }

  unsigned char* element(const Arr& a, size_t i) {
    return storages[a.storage].block->body() + (a.offset + i) * W;
  }
  double value(const Arr& a, size_t i) { return get_real(element(a, i)); }

  void add_array(int storage, size_t offset, int nsub, const int32_t* ext, const int32_t* fam, size_t own) {
    Arr a;
    a.storage = storage;
    a.offset = offset;
    a.nsub = nsub;
    a.own = own;
    for (int k = 0; k < 2; ++k) {
      a.ext[k] = k < nsub ? ext[k] : 0;
      a.fam[k] = k < nsub ? fam[k] : 0;
    }
    a.dims = std::make_unique<Block>(DIM_SIZE);
    unsigned char* d = a.dims->body();
    std::memset(d, 0x3C, DIM_SIZE);
    int32_t stride = 1;
    for (int k = nsub; k >= 1; --k) {
      put_i32(d + 4 + 4 * k, a.ext[k - 1]);
      put_i32(d + 36 + 4 * k, stride);
      put_i32(d + 68 + 4 * k, a.fam[k - 1]);
      stride *= a.ext[k - 1];
    }
    int16_t n = static_cast<int16_t>(nsub);
    std::memcpy(d + 104, &n, 2);
    // Host data and the entries of dimensions the argument does not have.
    a.dims->hide(0, 8);
    for (size_t base : {8u, 40u, 72u}) a.dims->hide(base + 4 * nsub, 32 - 4 * nsub);
    a.varg = std::make_unique<Block>(VARG_SIZE);
    unsigned char* v = a.varg->body();
    unsigned char* values = element(a, 0);
    std::memcpy(v, &values, 4);
    std::memset(v + 4, 0xC3, 4);
    const unsigned char* dims = a.dims->body();
    std::memcpy(v + 8, &dims, 4);
    a.varg->hide(4, 4);
    arrays.push_back(std::move(a));
  }
};

// ---- checks around one library call ------------------------------------

struct WriteRange {
  int storage;
  size_t lo, hi;  // elements
};

// The elements a function may write: COHORT SHIFT and COHORT ADJUST the G
// group values of their level, the prevalence functions those of their
// target (SSMC also the G values of the prior row), report_error element 0
// of the first argument; nothing else.  G is the group count of the level's
// record before or after the call, whichever is larger (a layout in the call
// may make it).
int32_t groups_of(const Real* key) {
  const CohortRecord* rec = find_cohort(key);
  return rec == nullptr ? 0 : rec->group_count;
}

std::vector<WriteRange> writable(const Host& h, uint32_t fn, const std::vector<int>& vec, int32_t groups_before,
                                 int32_t groups_after) {
  std::vector<WriteRange> out;
  if (fn > 10 || fn == F_COUNT || fn == F_COPREV || fn == F_LIFE) return out;
  const Arr& first = h.arrays[vec[0]];
  size_t g = static_cast<size_t>(std::max(groups_before, groups_after));
  size_t n = fn <= 3 ? 1 : std::max<size_t>(1, g);
  out.push_back({first.storage, first.offset, first.offset + n});
  if (fn == F_SSMC) {
    size_t lo = first.offset >= g ? first.offset - g : 0;
    out.push_back({first.storage, lo, first.offset});
  }
  return out;
}

// Registry consistency: states, tiling of the conveyor, one record per key.
void check_registry() {
  int walked = 0;
  for (CohortRecord* r = registry_head(); r != nullptr; r = r->next) {
    if (++walked > 10000) fail("registry does not end");
    if (r->state < 0 || r->state > 4) fail("record state", std::to_string(r->state));
    for (CohortRecord* s = r->next; s != nullptr; s = s->next)
      if (s->key == r->key) fail("two records for one key");
    if (find_cohort(r->key) != r) fail("the look-up does not find a record of the registry");
    if (r->state == COHORT_REGISTERED) {
      if (r->group_count != 0 || r->groups != nullptr || r->element_count != 0) fail("registered record has groups");
      continue;
    }
    if (r->group_count < 2 || r->groups == nullptr) fail("laid-out record without groups");
    if (r->element_count < 1 || r->element_count > MAX_CHAIN_LENGTH) fail("element count out of range");
    double* conveyor = cohort_conveyor(r);
    if (reinterpret_cast<unsigned char*>(r->groups) != reinterpret_cast<unsigned char*>(conveyor + r->element_count))
      fail("groups do not follow the conveyor");
    long at = 0;
    for (int32_t k = 0; k < r->group_count; ++k) {
      const GroupEntry& g = r->groups[k];
      if (g.first != conveyor + at) fail("groups do not tile the conveyor");
      if (g.n_elements < 0) fail("negative element count");
      if (k == r->group_count - 1 && g.n_elements != 1) fail("last group has not exactly one element");
      at += g.n_elements;
    }
    if (at != r->element_count) fail("groups do not cover the conveyor");
    if (r->adjust_pending != 0 && r->adjust_pending != 1) fail("adjust_pending not a flag");
    if (r->want_cum != 0 && r->want_cum != 1) fail("want_cum not a flag");
  }
}

struct Harness {
  Host h;
  Reader in;
  double work = 0;  // conveyor elements walked so far, see WORK_BUDGET

  size_t fp_calls = 0;  // calls made, to vary the host state from call to call

  // Makes `call` (one call into the library) in the host state chosen for
  // it, checks the state it hands back and returns its result.
  template <typename Call>
  auto in_host_fp(const char* what, Call call) {
    size_t k = (in.pos * 7 + fp_calls++) % N_HOST_FPS;
    const LoadedFp& fp = loaded_fp(k);
    FpState own, after;
    save_fp(&own);
    fp_in_call = &fp;
    fp_name_in_call = HOST_FPS[k].name;
    load_fp(&fp.load);
    auto r = call();
    save_fp(&after);
    load_fp(&own);
    fp_in_call = nullptr;
    std::string d = fp_difference(after, fp.want);
    if (!d.empty()) fail("host floating-point state not handed back", std::string(what) + " in " + HOST_FPS[k].name + ": " + d);
    return r;
  }

  Harness(const uint8_t* data, size_t size) : in{data, size} {
    for (int f = 1; f <= FAMILIES; ++f) h.family_size[f] = 1 + in.u8() % MAX_FAMILY_SIZE;
  }

  // One orvane_external call with every check around it.  Returns slot 0.
  double call(uint32_t fn, const std::vector<int>& vec, const std::vector<double>& scalars,
              const std::vector<uint32_t>& upper = {}) {
    int n_args = fn <= 10 ? SHAPES[fn].n_args : 1;
    Block slots(static_cast<size_t>(n_args) * W);
    unsigned char* s = slots.body();
    size_t nv = vec.size();
    for (size_t i = 0; i < nv; ++i) {
      const unsigned char* arg = h.arrays[vec[i]].varg->body();
      std::memcpy(s + W * i, &arg, 4);
      if (W == 8) {
        uint32_t up = i < upper.size() ? upper[i] : 0xA5A5A5A5u;
        std::memcpy(s + W * i + 4, &up, 4);
        // A pointer slot's upper half is not the library's to read, except
        // slot 0, which receives the result.
        if (i > 0) slots.hide(W * i + 4, 4);
      }
    }
    for (size_t i = 0; i < scalars.size(); ++i) put_real(s + W * (nv + i), scalars[i]);
    if (fn > 10) put_real(s, 12345.0);

    // Before: snapshots, and whether a shift is due.
    for (Storage& st : h.storages) st.block->snapshot();
    for (Arr& a : h.arrays) {
      a.dims->snapshot();
      a.varg->snapshot();
    }
    h.gv.snapshot();
    slots.snapshot();
    const Real* key = nv > 0 ? reinterpret_cast<const Real*>(h.element(h.arrays[vec[0]], 0)) : nullptr;
    int32_t groups_before = nv > 0 ? groups_of(key) : 0;
    bool shift_due = false;
    if ((fn == F_SHIFT || fn == F_ADJUST) && h.gv_installed) {
      CohortRecord* rec = find_cohort(key);
      Real advance = static_cast<Real>(h.gv_real(GV_ADVANCE));
      shift_due = rec != nullptr && rec->state == COHORT_ACTIVE && advance > rec->stamp;
    }
    long messages_before = messages_seen;

    in_call = true;
    double t0 = now();
    int32_t answer = in_host_fp("orvane_external", [&] { return orvane_external(s, 0x13579BDF, fn); });
    double took = now() - t0;
    in_call = false;

    if (trace) {
      std::fprintf(stderr, "call %u (", fn);
      for (int v : vec) std::fprintf(stderr, " a%d", v);
      for (double x : scalars) std::fprintf(stderr, " %g", x);
      std::fprintf(stderr, " ) -> %.17g%s\n", get_real(s), shift_due ? "  [shift due]" : "");
    }
    // After.
    if (took > CALL_TIME_BOUND) fail("call took too long", "function " + std::to_string(fn));
    if (answer != (fn <= 10 ? 1 : 0)) fail("dispatcher answer", std::to_string(fn) + " -> " + std::to_string(answer));
    std::vector<std::pair<size_t, size_t>> slot_ok;
    if (fn <= 10) slot_ok.push_back({0, W});
    if (long at = slots.changed(slot_ok); at >= 0) fail("argument slot written", std::to_string(at));
    if (long at = h.gv.changed(); at >= 0) fail("GV written", std::to_string(at));
    for (Arr& a : h.arrays) {
      if (long at = a.dims->changed(); at >= 0) fail("DimInfo written", std::to_string(at));
      if (long at = a.varg->changed(); at >= 0) fail("VectorArg written", std::to_string(at));
    }
    int32_t groups_after = nv > 0 ? groups_of(key) : 0;
    if (const CohortRecord* rec = nv > 0 ? find_cohort(key) : nullptr) work += 2.0 * rec->element_count;
    if (groups_after > h.arrays[vec[0]].last_ext() && fn <= 10 && fn != F_COUNT && fn != F_LIFE && fn != F_COPREV)
      fail("a record with more groups than its level's last subscript");
    std::vector<WriteRange> ok = writable(h, fn, vec, groups_before, groups_after);
    for (size_t si = 0; si < h.storages.size(); ++si) {
      std::vector<std::pair<size_t, size_t>> bytes;
      for (const WriteRange& r : ok)
        if (r.storage == static_cast<int>(si)) bytes.push_back({r.lo * W, r.hi * W});
      if (long at = h.storages[si].block->changed(bytes); at >= 0)
        fail("host array written outside what the function may write",
             "function " + std::to_string(fn) + " array storage " + std::to_string(si) + " byte " + std::to_string(at));
    }
    if (fn == F_COUNT && messages_seen != messages_before) fail("message from COHORT COUNT");
    double result = get_real(s);
    // COHORT SHIFT answers its level's first value as the call leaves it
    // (NA only when it could not register the level).  A signalling NaN comes
    // back quiet: a double result is returned through the x87 stack.
    double first = h.value(h.arrays[vec.empty() ? 0 : vec[0]], 0);
    if (fn == F_SHIFT && h.gv_installed && result != NA_VALUE && std::memcmp(s, h.element(h.arrays[vec[0]], 0), W) != 0 &&
        !(std::isnan(result) && std::isnan(first)))
      fail("COHORT SHIFT did not answer its level's first value");
    check_registry();
    if (shift_due && (fn == F_SHIFT || result == 1.0)) check_shift_sum(vec[0], key);
    return result;
  }

  // Right after a shift the level's values are the group totals, so their sum
  // is the count over the whole chain (to rounding), whenever it is finite.
  void check_shift_sum(int level, const Real* key) {
    CohortRecord* rec = find_cohort(key);
    if (rec == nullptr || rec->state != COHORT_ACTIVE) return;
    const Arr& a = h.arrays[level];
    if (rec->group_count > a.last_ext()) fail("record has more groups than its level");
    double sum_v = 0, abs_v = 0, abs_e = 0, ages = 0;
    for (int32_t k = 0; k < rec->group_count; ++k) {
      double v = h.value(a, k), d = rec->groups[k].duration;
      if (!std::isfinite(v) || !(d > 0) || !std::isfinite(d)) return;
      sum_v += v;
      abs_v += std::fabs(v);
      ages += d;
    }
    const double* c = cohort_conveyor(rec);
    for (int32_t j = 0; j < rec->element_count; ++j) {
      if (!std::isfinite(c[j])) return;
      abs_e += std::fabs(c[j]);
    }
    if (!std::isfinite(sum_v) || !std::isfinite(abs_e) || !std::isfinite(ages) || !(abs_e < 1e300)) return;
    double count = call(F_COUNT, {level}, {0.0, INFINITY});
    double n = rec->element_count + rec->group_count + 2.0;
    double tol = 4 * n * std::numeric_limits<double>::epsilon() * abs_e + 1e-300;
    if (W == 4) tol += 0x1p-22 * (abs_v + std::fabs(count)) + 2 * std::numeric_limits<float>::denorm_min();
    if (!(std::fabs(sum_v - count) <= tol)) {
      char buf[200];
      std::snprintf(buf, sizeof buf, "sum of values %.17g, count %.17g", sum_v, count);
      fail("after a shift the level's values do not add up to the chain", buf);
    }
  }

  // ---- operations --------------------------------------------------------

  int any_array() {
    if (h.arrays.empty()) {
      const int32_t fam[1] = {1};
      make_array(1, fam, 1);
    }
    return static_cast<int>(in.pick(h.arrays.size()));
  }

  void make_array(int nsub, const int32_t* fam, int fill_mode) {
    int32_t ext[2] = {1, 1};
    size_t count = 1;
    for (int k = 0; k < nsub; ++k) {
      ext[k] = h.family_size[fam[k]];
      count *= ext[k];
    }
    Storage st{std::make_unique<Block>(count * W), count};
    unsigned char* v = st.block->body();
    for (size_t i = 0; i < count; ++i) {
      double x = fill_mode == 0 ? 0.0 : fill_mode == 1 ? 10.0 * (i + 1) : 1.0;
      put_real(v + i * W, x);
    }
    h.storages.push_back(std::move(st));
    h.add_array(static_cast<int>(h.storages.size()) - 1, 0, nsub, ext, fam, count);
  }

  // MAKE_ARRAY: subscripts (0-2), a family per subscript, fill mode (zeros,
  // 10, 20, 30 .., ones, the given reals).
  void op_make_array() {
    int nsub = in.u8() % 3;
    int32_t fam[2] = {1, 1};
    for (int k = 0; k < nsub; ++k) fam[k] = 1 + in.u8() % FAMILIES;
    int mode = in.u8() % 4;
    if (h.arrays.size() >= MAX_ARRAYS) return;
    make_array(nsub, fam, mode == 3 ? 0 : mode);
    if (mode == 3) {
      Storage& st = h.storages.back();
      for (size_t i = 0; i < st.count && i < 16; ++i) put_real(st.block->body() + i * W, in.real());
    }
  }

  // MAKE_VIEW: a row of a two-dimensional array, carrying either the
  // variable's own two-dimensional DimInfo or a one-dimensional one.
  void op_make_view() {
    int base = any_array();
    int row = in.u8();
    int style = in.u8() % 2;
    const Arr& b = h.arrays[base];
    if (h.arrays.size() >= MAX_ARRAYS || b.nsub != 2 || b.offset != 0) return;
    row %= b.ext[0];
    size_t off = static_cast<size_t>(row) * b.ext[1];
    int32_t ext[2] = {b.ext[0], b.ext[1]}, fam[2] = {b.fam[0], b.fam[1]};
    if (style == 0) {
      h.add_array(b.storage, off, 2, ext, fam, b.ext[1]);
    } else {
      h.add_array(b.storage, off, 1, ext + 1, fam + 1, b.ext[1]);
    }
  }

  void op_dt() { h.set_gv_real(GV_DT, in.real()); }

  // TIME: both times to a value, only current_time, only advance_time, or
  // both one dt on.
  void op_time() {
    int mode = in.u8() % 4;
    if (mode == 3) {
      step_time();
      return;
    }
    double t = in.real();
    if (mode != 2) h.set_gv_real(GV_CURRENT, t);
    if (mode != 1) h.set_gv_real(GV_ADVANCE, t);
  }
  void step_time() {
    double t = h.gv_real(GV_CURRENT) + h.gv_real(GV_DT);
    h.set_gv_real(GV_CURRENT, t);
    h.set_gv_real(GV_ADVANCE, t);
  }

  // CALL: function byte (below 0xF0: index mod 11; above: an index past the
  // catalogue), an array per vector argument, a real per scalar argument.
  void op_call() {
    static const uint32_t bad[] = {11, 12, 255, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu};
    uint8_t b = in.u8();
    uint32_t fn = b < 0xF0 ? b % 11 : bad[(b - 0xF0) % 6];
    int nv = fn <= 10 ? SHAPES[fn].n_vector : 1;
    int ns = fn <= 10 ? SHAPES[fn].n_args - nv : 0;
    std::vector<int> vec;
    for (int i = 0; i < nv; ++i) vec.push_back(any_array());
    std::vector<double> sc;
    for (int i = 0; i < ns; ++i) sc.push_back(in.real());
    std::vector<uint32_t> upper;
    for (int i = 0; i < nv; ++i) upper.push_back(0x01010101u * in.u8());
    if (!within_contract(fn, vec)) return;
    call(fn, vec, sc, upper);
  }

  // What a host's calls always satisfy and the library cannot check: the
  // progression rate of a condition row that has a prior row points at a row
  // with a prior row too (the library reads it one row back), and a
  // prevalence read along any of its dimensions starts at the variable's
  // first element.
  bool within_contract(uint32_t fn, const std::vector<int>& vec) {
    if (fn == F_SSMC) {
      const Arr& t = h.arrays[vec[0]];
      const Arr& p = h.arrays[vec[4]];
      bool has_prior_row = t.offset >= static_cast<size_t>(t.last_ext());
      if (has_prior_row && p.offset < static_cast<size_t>(p.last_ext())) return false;
    }
    if (fn == F_COPREV) {
      const Arr& p = h.arrays[vec[0]];
      if (p.nsub == 2 && p.offset != 0) return false;
    }
    return true;
  }

  // SET_VALUE: one element of an array := a real.
  void op_set_value() {
    int a = any_array();
    const Arr& arr = h.arrays[a];
    size_t i = in.pick(arr.own);
    put_real(h.element(arr, i), in.real());
  }

  // FILL: every element of an array: a start and a step.
  void op_fill() {
    int a = any_array();
    double start = in.real(), step = in.real();
    const Arr& arr = h.arrays[a];
    for (size_t i = 0; i < arr.own; ++i) put_real(h.element(arr, i), start + step * i);
  }

  void op_setup() {
    in_call = true;
    int32_t r = in_host_fp("simulation_setup", [] { return simulation_setup(0x2468ACE0); });
    in_call = false;
    if (r != 1) fail("simulation_setup did not answer 1");
    check_registry();
  }

  void op_shutdown() {
    in_call = true;
    int32_t r = in_host_fp("simulation_shutdown", [] { return simulation_shutdown(0x2468ACE0); });
    in_call = false;
    if (r != 1) fail("simulation_shutdown did not answer 1");
    if (registry_head() != nullptr) fail("a record survived simulation_shutdown");
    AllocStats a = lib_alloc_stats();
    if (a.allocations != a.releases)
      fail("library blocks still allocated after simulation_shutdown",
           std::to_string(a.allocations) + " allocated, " + std::to_string(a.releases) + " released");
  }

  // SET_GV: the good record, one with a wrong head or tail sentinel, null,
  // or a good record without a message function.
  void op_set_gv() {
    int mode = in.u8() % 5;
    h.set_sentinels(mode == 1 ? 0x3F278CB0u : 0x3F278CB1u, mode == 2 ? 0x872E1DF2u : 0x872E1DF3u);
    MessageCallback cb = mode == 4 ? nullptr : on_message;
    std::memcpy(h.gv.body() + GV_CALLBACK, &cb, 4);
    int32_t r = in_host_fp("set_gv", [&] { return set_gv(mode == 3 ? nullptr : h.gv.body()); });
    if (r != (mode == 0 || mode == 4 ? 1 : 0)) fail("set_gv answer", std::to_string(mode));
    h.gv_installed = mode != 3;
  }

  void op_alloc_fail() { lib_alloc_fail_after(in.u8() % 8); }

  // STEP: time one dt on, then COHORT SHIFT on the arrays of a bit mask.
  void op_step() {
    step_time();
    uint8_t mask = in.u8();
    for (size_t a = 0; a < 8 && a < h.arrays.size(); ++a)
      if (mask & (1u << a)) call(F_SHIFT, {static_cast<int>(a)}, {});
  }

  // CATALOGUE: user_definition at any position into ten guarded cells, and
  // the version codes.  Positions 0 to 10 write the ten cells, any other
  // none.
  void op_catalogue() {
    static const int32_t odd[] = {11, 12, -1, INT32_MIN, INT32_MAX, 255};
    uint8_t b = in.u8();
    int32_t position = b < 0xC0 ? b % 11 : odd[(b - 0xC0) % 6];
    Block cells(10 * 4);
    std::memset(cells.body(), 0x77, 40);
    cells.snapshot();
    int32_t* c = reinterpret_cast<int32_t*>(cells.body());
    int32_t r = in_host_fp(
        "user_definition", [&] { return user_definition(position, c, c + 1, c + 2, c + 3, c + 4, c + 5, c + 6, c + 7, c + 8, c + 9); });
    bool listed = position >= 0 && position <= 10;
    if (r != (listed ? 1 : 0)) fail("user_definition answer", std::to_string(position));
    if (long at = cells.changed(listed ? std::vector<std::pair<size_t, size_t>>{{0, 40}}
                                       : std::vector<std::pair<size_t, size_t>>{});
        at >= 0)
      fail("user_definition wrote outside its cells", std::to_string(at));
    if (listed && (c[5] != 0 || c[2] != SHAPES[c[4] <= 10 && c[4] >= 0 ? c[4] : 0].n_args))
      fail("user_definition cells", std::to_string(position));
    if (in_host_fp("version_info", [] { return version_info(); }) != (W == 8 ? 0xC76B : 0xC76A)) fail("version_info");
    if (in_host_fp("funcversion_info", [] { return funcversion_info(); }) != 5) fail("funcversion_info");
  }

  void run() {
    if (set_gv(h.gv.body()) != 1) fail("set_gv refused a good record");
    h.gv_installed = true;
    int ops = 0;
    while (in.more() && ops++ < 400 && work < WORK_BUDGET) {
      uint8_t op = in.u8();
      if (op >= 0xF8) {
        op_catalogue();
        continue;
      }
      switch (op % 12) {
        case 0: op_make_array(); break;
        case 1: op_make_view(); break;
        case 2: op_dt(); break;
        case 3: op_time(); break;
        case 4: op_call(); break;
        case 5: op_set_value(); break;
        case 6: op_fill(); break;
        case 7: op_setup(); break;
        case 8: op_shutdown(); break;
        case 9: op_set_gv(); break;
        case 10: op_alloc_fail(); break;
        default: op_step(); break;
      }
    }
    lib_alloc_fail_after(0);
    op_shutdown();
    set_gv(nullptr);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Harness(data, size).run();
  return 0;
}
