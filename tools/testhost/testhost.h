// A small host of the project's own: it lays out the records a host shares
// with the library at their byte offsets for either real width, loads a
// built module by path and calls its exports the way a simulator does.
//
// It is written from the host's record tables, not from the library's
// headers, so that it checks the library instead of mirroring it.
#ifndef ORVEXT_TESTHOST_H
#define ORVEXT_TESTHOST_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace testhost {

// The host's real width: 8-byte double or 4-byte float.
enum class Width { Double = 8, Single = 4 };
const char* width_name(Width w);  // "double" / "single"

// Function indices as the catalogue reports them.
enum Fn : uint32_t {
  CONTROL = 0, CONTROL_INIT = 1, CONTROL_INFLOW = 2, CONTROL_TRANSFER = 3, COUNT = 4, SHIFT = 5,
  SS_PREVALENCE = 6, SSMC_PREVALENCE = 7, ADJUST = 8, COPREVALENCE = 9, LIFE_EXPECTANCY = 10,
};

constexpr double NA = -0x1p110;  // the host's missing number

// The path of this platform's built module of a width.  The environment
// variables ORVEXT_LIBRARY_DOUBLE / ORVEXT_LIBRARY_SINGLE override the
// default, which is the module in <width>/ beside the running program, or
// else beside its directory (<width>/libORVEXT.so or <width>/ORVEXT.dll).
std::string default_library_path(Width w);

// The floating-point environment the host calls the module in: both
// units' control words and the sticky exception flags the host has already
// raised.  Every call into any module (the message callback included) is
// made in the environment set last, and after every call the host checks
// that it got exactly this state back (the control words, every flag, the
// x87 stack) and that the message callback ran in it; a difference is a
// fault of the library (Library::take_faults).
struct FpEnv {
  const char* name;      // as given to ORVEXT_HOST_FP and the test names
  uint32_t mxcsr;        // SSE control and status: masks, rounding, FZ, DAZ and flags
  uint16_t x87_control;  // x87 masks, precision and rounding
  uint16_t x87_flags;    // x87 sticky exception flags (status bits 0..5) set before the call
};

// The library's own environment first (what an ordinary host runs in), then
// the ones a host may choose: exceptions unmasked, the other rounding
// modes, flush-to-zero with denormals-are-zero, lower x87 precisions, and
// flags left set.
const std::vector<FpEnv>& host_fp_envs();
// The one of that name; null if there is none.
const FpEnv* find_host_fp_env(const std::string& name);
// Sets the environment of every later call.  At start it is the one named
// by the environment variable ORVEXT_HOST_FP, else the first of the list.
void set_host_fp_env(const FpEnv& env);
const FpEnv& host_fp_env();

// A loaded module and its seven exports.
class Library {
 public:
  // Loads by path (dlopen / LoadLibraryA) and resolves the exports by name
  // (on Windows also by ordinal, which must give the same addresses).
  // Returns null and sets *error ("PATH: why", the path once) when the
  // module cannot be loaded or an export is missing.
  static std::unique_ptr<Library> load(const std::string& path, std::string* error);
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  int32_t orvane_external(void* slots, int32_t ignored, uint32_t function_index) const;
  int32_t user_definition(int32_t position, int32_t* const out[10]) const;
  int32_t version_info() const;
  int16_t funcversion_info() const;
  int32_t set_gv(void* gv) const;
  int32_t simulation_setup(int32_t ignored) const;
  int32_t simulation_shutdown(int32_t ignored) const;

  // The width the module's version code announces (0xC76B double,
  // 0xC76A single); Width::Double for any other code, see version_ok().
  Width width() const;
  bool version_ok() const;
  const std::string& path() const;

  // The GV pointer last handed to set_gv (what the module holds).
  const void* current_gv() const;
  // Faults the host saw during calls: an export that did not remove its
  // arguments (callee pops), a call that wrote outside its slots, into an
  // argument slot other than slot 0, outside a vector argument or into a
  // DimInfo, VectorArg or the GV's host data.  take_faults() empties the list.
  void note_fault(const std::string& text) const;
  std::vector<std::string> take_faults() const;

 private:
  Library() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A host array: values of one width, its DimInfo and its VectorArg, each
// surrounded by guard bytes so that a write outside them can be seen.  The
// strides are row-major (the last dimension has stride 1).  A view shares
// the storage of the array it is taken from and has its own DimInfo and
// VectorArg: the row of a two-dimensional variable is a view.  Elements
// start at 0; a dimension without a family id given gets 100 + k.
class Array {
 public:
  Array(Width w, std::vector<int32_t> extents, std::vector<int32_t> family_ids);
  // A one-dimensional array of the given values, with the given family id.
  static Array of(Width w, const std::vector<double>& values, int32_t family_id = 1);
  // Same values, dims and storage size; the view starts `offset` elements
  // into this array's storage.
  Array view(size_t offset, std::vector<int32_t> extents, std::vector<int32_t> family_ids) const;

  Width width() const;
  size_t size() const;  // elements from this array's (or view's) first value to the end of the storage
  double get(size_t i) const;          // element i, widened to double
  void set(size_t i, double v);        // element i := v, rounded to the width
  std::vector<double> values(size_t n) const;  // elements 0 .. n-1
  void set_values(const std::vector<double>& v);  // elements 0 .. v.size()-1
  void set_values(const double* v, size_t n);     // elements 0 .. n-1 := v[0 .. n-1], one bounds check
  uint64_t bits(size_t i) const;       // the raw bits of element i (low 4 bytes for float)
  void set_bits(size_t i, uint64_t bits);

  // The DimInfo the library reads, changed in place.
  void set_n_subscripts(int16_t n);
  void set_extent(int k, int32_t e);   // k = 1 .. 8
  void set_stride(int k, int32_t s);
  void set_family(int k, int32_t id);

  void* arg() const;              // the VectorArg to put into a slot
  const void* key() const;        // the values address, the level's identity
  bool guards_intact() const;     // no byte of any guard zone has changed

 private:
  friend class Host;  // notes a broken guard once (Host::call)
  struct Storage;
  struct Shape;
  Array() = default;
  Width width_ = Width::Double;
  std::shared_ptr<Storage> storage_;
  std::shared_ptr<Shape> shape_;
  size_t offset_ = 0;
};

// The host's global-values record at the offsets of a width, with guards.
// Made with both sentinels right, times 0, dt 1 and no callback.
class Gv {
 public:
  explicit Gv(Width w);
  void set_current_time(double t);
  void set_time_step(double dt);
  void set_advance_time(double t);
  void set_callback(void* stdcall_function);
  void set_head_sentinel(uint32_t v);
  void set_tail_sentinel(uint32_t v);
  void* data();
  // The guards and every byte of the record hold what the host put there
  // (the pattern, or what the setters last stored).
  bool guards_intact() const;
  // Every byte back to what the host put there.
  void restore();

 private:
  void put(size_t at, const void* v, size_t n);  // into the record and the copy it is checked against
  Width width_;
  std::vector<unsigned char> bytes_;
  std::vector<unsigned char> expected_;
};

// The argument slots of one call: 8-byte slots (double) or 4-byte (single).
class Slots {
 public:
  Slots(Width w, int n);
  // A vector slot; in 8-byte slots the upper 4 bytes get `upper` (ignored by the library).
  void vector(int i, const Array& a, uint32_t upper = 0xA5A5A5A5u);
  void scalar(int i, double v);  // rounded to the width
  double result() const;         // slot 0, widened
  uint64_t result_bits() const;
  void* data();
  bool guards_intact() const;
  // Slots 1 .. n-1 still hold what vector()/scalar() put there.
  bool inputs_unchanged() const;
  // Every slot gets back what vector()/scalar() put there (slot 0 holds
  // the last call's result), so that the slots can be used for another call.
  void restore_inputs();

 private:
  Width width_;
  int n_;
  std::vector<unsigned char> bytes_;
  std::vector<unsigned char> inputs_;  // the slot bytes as set, to compare after a call
};

// A call argument: a vector (an Array) or a scalar.
using Arg = std::variant<const Array*, double>;

// One call of a catalogue function laid out once and made as often as a
// model needs it (Host::call(Call&)): the slots hold the vector arguments'
// records from the start, and only a scalar may change between calls, so a
// time step allocates nothing.  The arrays must outlive the call.
class Call {
 public:
  Call(Width w, uint32_t function_index, const std::vector<Arg>& args);
  // Slot i, which holds a scalar, := v rounded to the width.  A change the
  // library made to the slots since they were set is remembered first, so
  // that a check after many calls still sees it (Host::records_intact).
  void set_scalar(int i, double v);
  uint32_t function_index() const;

 private:
  friend class Host;
  uint32_t index_;
  Slots slots_;
  std::vector<const Array*> arrays_;  // the vector arguments, in slot order
  std::vector<int> array_slots_;      //   the slot of each
  bool inputs_changed_ = false;       // a slot other than 0 was found changed by the library before it was reset
};

// What Host::call(Call&) checks when a call returns.
enum class Checks {
  EveryCall,  // the call's slots, its vectors' guard zones and records, the GV: a fault is named with its call
  None,       // nothing; the caller checks the records later, all at once (Host::records_intact)
};

struct Message {
  int32_t code;
  std::string text;
  double watched;  // element 0 of the watched array at the moment of the message (NaN if none)
};

// A host: a loaded library, a GV handed over with set_gv, and a message
// callback (callee pops) that records every message.  One Host is the
// current one at a time: the most recently made, or the one given to
// make_current().
class Host {
 public:
  explicit Host(const Library& lib);
  ~Host();
  void make_current();

  const Library& library() const;
  Width width() const;
  Gv& gv();
  int32_t set_gv_result() const;  // what set_gv answered

  void set_dt(double dt);
  void set_time(double t);  // current_time := advance_time := t

  // Calls a function by index; each argument is a vector (an Array) or a
  // scalar, in catalogue order.  Returns slot 0 widened to double.  A write
  // outside the slots, into a slot other than 0, outside a vector's elements
  // or into its DimInfo/VectorArg, or into the GV's host data is noted as a
  // fault of the library (Library::take_faults); a broken guard is noted
  // once, by the first call after which it is seen.
  using Arg = testhost::Arg;
  double call(uint32_t function_index, std::initializer_list<Arg> args);
  // The same for a call laid out beforehand; allocates nothing when the
  // library keeps to its arguments.
  double call(Call& c);
  int32_t last_dispatch_result() const;  // what orvane_external returned for the last call

  // What call(Call&) checks after each call; EveryCall unless set.  The
  // calling convention and the floating-point state the module hands back
  // are checked after every call whatever this says.
  void set_checks(Checks c);
  // Whether everything of c that call(Call&) checks after a call (its
  // slots, guard zones, vector records, the GV) still holds what the host
  // put there, also after calls made with Checks::None.  Notes nothing.
  bool records_intact(const Call& c) const;

  void watch(const Array* level);  // whose element 0 each Message records
  std::vector<Message>& messages();
  void clear_messages();

  // simulation_setup; the calls of a run are numbered from 1 after it, in
  // the texts of the faults, and the GV is restored to what the host put
  // there, so that a run's faults do not depend on the runs before it.
  int32_t setup();
  int32_t shutdown();  // simulation_shutdown

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace testhost

#endif
