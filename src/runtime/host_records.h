// The records the library shares with its host, and the host's real type.
//
// Every record here belongs to the host: the library reads the listed fields
// at their fixed byte offsets and never allocates, frees or resizes a record.
// The offsets are an exchange format fixed by the host, so each one is pinned
// by a compile-time check below, for the width this build is made for.
//
// HostReal is the host's real number: an 8-byte double in the double build and
// a 4-byte float in the single build (ORVEXT_SINGLE).  Inside, the library
// computes in double only; a HostReal is widened exactly when read and rounded
// to nearest when written, and nowhere else.
#ifndef ORVEXT_HOST_RECORDS_H
#define ORVEXT_HOST_RECORDS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(_WIN32)
#define ORVEXT_CALLBACK __stdcall
#define ORVEXT_EXPORT extern "C" __declspec(dllexport)
#else
#define ORVEXT_CALLBACK __attribute__((stdcall))
#define ORVEXT_EXPORT extern "C" __attribute__((visibility("default")))
#endif

#ifdef ORVEXT_SINGLE
typedef float HostReal;
#else
typedef double HostReal;
#endif

static_assert(sizeof(void*) == 4, "the host's records hold 4-byte pointers: build for 32-bit x86");

// The host's message function: callee pops, a code and a NUL-terminated text
// that is valid only during the call.
typedef int(ORVEXT_CALLBACK* MessageCallback)(int32_t code, const char* text);

enum { MESSAGE_ERROR = 5 };  // the code passed with every message: all report errors

// The host's global-values record; only the named fields are ever touched.
struct GV {
  uint32_t head_sentinel;        // must equal GV_HEAD_SENTINEL
  uint8_t host_data0[28];        // not read
  HostReal current_time;         // time of the current evaluation
  HostReal time_step;            // dt, the model's time step
  HostReal real2;                // not read
  HostReal advance_time;         // a shift is due when this exceeds a stamp
  uint8_t host_data1[sizeof(HostReal) == 8 ? 256 : 240];  // not read
  MessageCallback message_callback;  // where every message goes
  uint8_t host_data2[80];        // not read
  uint32_t tail_sentinel;        // must equal GV_TAIL_SENTINEL
};

enum : uint32_t { GV_HEAD_SENTINEL = 0x3F278CB1u, GV_TAIL_SENTINEL = 0x872E1DF3u };

// The shape of a subscripted argument.  Dimension k (1..n, the last being n)
// is at index k - 1 of the three arrays, which have room for eight.
struct DimInfo {
  uint8_t host_data[8];   // not read
  int32_t extent[8];      // elements along each dimension
  int32_t stride[8];      // distance in elements between neighbours along it
  int32_t family_id[8];   // equal ids mean the same subscript
  int16_t n_subscripts;   // n; 0 means not subscripted
};

// One subscripted argument: its elements and its shape.  The elements of the
// last dimension are values[0 .. extent[n] - 1], consecutive.
struct VectorArg {
  HostReal* values;       // the argument's elements; a level's identity
  uint32_t host_data;     // not read
  const DimInfo* dims;    // shape of the argument
};

#define ORVEXT_OFFSET_IS(type, field, offset) \
  static_assert(offsetof(type, field) == (offset), #type "." #field " is at the host's offset")

ORVEXT_OFFSET_IS(GV, head_sentinel, 0);
ORVEXT_OFFSET_IS(GV, current_time, 32);
ORVEXT_OFFSET_IS(GV, time_step, 32 + sizeof(HostReal));
ORVEXT_OFFSET_IS(GV, advance_time, 32 + 3 * sizeof(HostReal));
ORVEXT_OFFSET_IS(GV, message_callback, sizeof(HostReal) == 8 ? 320 : 288);
ORVEXT_OFFSET_IS(GV, tail_sentinel, sizeof(HostReal) == 8 ? 404 : 372);
ORVEXT_OFFSET_IS(DimInfo, extent, 8);
ORVEXT_OFFSET_IS(DimInfo, stride, 40);
ORVEXT_OFFSET_IS(DimInfo, family_id, 72);
ORVEXT_OFFSET_IS(DimInfo, n_subscripts, 104);
ORVEXT_OFFSET_IS(VectorArg, values, 0);
ORVEXT_OFFSET_IS(VectorArg, dims, 8);

// NA_VALUE, the host's missing number: -2^110, exact in both widths.
constexpr double NA_VALUE = -0x1p110;  // -1.298074214633707e33
static_assert(static_cast<float>(NA_VALUE) == NA_VALUE, "NA_VALUE is exact as a float");

// A host element is missing only when its bits are exactly NA_VALUE's in the
// host's width; a value one bit away, or any NaN, is data.
inline bool is_na(HostReal v) {
  HostReal na = static_cast<HostReal>(NA_VALUE);
  return std::memcmp(&v, &na, sizeof v) == 0;
}

// Number of dimensions of an argument, held to what a DimInfo has room for, so
// that no index derived from it leaves the record (a negative count is taken
// as no subscripts).
inline int subscript_count(const VectorArg* arg) {
  int n = arg->dims->n_subscripts;
  return n < 0 ? 0 : (n > 8 ? 8 : n);
}

// Element count of the last dimension; 0 for an unsubscripted argument, and
// never negative.
inline int32_t last_extent(const VectorArg* arg) {
  int n = subscript_count(arg);
  if (n == 0) return 0;
  int32_t e = arg->dims->extent[n - 1];
  return e < 0 ? 0 : e;
}

// Family id of dimension k (1..n) of an argument.
inline int32_t family_of(const VectorArg* arg, int k) { return arg->dims->family_id[k - 1]; }

inline double read_value(const VectorArg* arg, int32_t i) { return arg->values[i]; }
inline void write_value(const VectorArg* arg, int32_t i, double v) {
  arg->values[i] = static_cast<HostReal>(v);
}

#endif
