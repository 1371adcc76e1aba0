// The test host itself, pinned to the host's record tables: the boundary
// tests are only as good as the bytes it lays out.
#include <cstring>

#include "boundary.h"

using namespace testhost;

namespace {

// Copies the bytes out with memcpy, so the offset needs no alignment and the record's real type
// does not matter.
uint32_t u32_at(const void* base, size_t offset) {
  uint32_t v;
  std::memcpy(&v, static_cast<const unsigned char*>(base) + offset, 4);
  return v;
}

// A float is widened to double without loss, so values exact in both widths, such as 0.25, can be
// compared with EXPECT_EQ.
double real_at(Width w, const void* base, size_t offset) {
  const unsigned char* p = static_cast<const unsigned char*>(base) + offset;
  if (w == Width::Double) {
    double d;
    std::memcpy(&d, p, 8);
    return d;
  }
  float f;
  std::memcpy(&f, p, 4);
  return f;
}

// The records store pointers in 4 bytes. The cast keeps the low 32 bits, which is the whole
// address only in a 32-bit process.
uint32_t address(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

class TestHost : public BoundaryTest {};

TEST_P(TestHost, GvFieldsLieAtTheHostOffsets) {
  bool dbl = width() == Width::Double;
  host().set_dt(0.25);
  host().gv().set_current_time(3);
  host().gv().set_advance_time(4);
  void* gv = host().gv().data();
  EXPECT_EQ(u32_at(gv, 0), 0x3F278CB1u);
  EXPECT_EQ(real_at(width(), gv, 32), 3.0);
  // Reals are packed from byte 32 at the module's width: dt is one real on (32 + 8 = 40, or 32 + 4
  // = 36) and the advance time three on (56 or 44).
  EXPECT_EQ(real_at(width(), gv, dbl ? 40 : 36), 0.25);
  EXPECT_EQ(real_at(width(), gv, dbl ? 56 : 44), 4.0);
  EXPECT_NE(u32_at(gv, dbl ? 320 : 288), 0u) << "the message callback";
  EXPECT_EQ(u32_at(gv, dbl ? 404 : 372), 0x872E1DF3u);
  EXPECT_TRUE(host().gv().guards_intact());
}

// A 3 x 4 variable and a view of its second row.
TEST_P(TestHost, ArrayRecordsLieAtTheHostOffsets) {
  Array var(width(), {3, 4}, {7, 9});
  Array row = var.view(4, {4}, {9});
  row.set(1, 2.5);
  EXPECT_EQ(var.get(5), 2.5);
  EXPECT_EQ(var.size(), 12u);
  // The size counts from the view's first element to the end of the storage, 12 - 4 = 8, not the
  // view's extent of 4.
  EXPECT_EQ(row.size(), 8u);

  const void* arg = var.arg();
  EXPECT_EQ(u32_at(arg, 0), address(var.key()));
  const void* dims = reinterpret_cast<const void*>(static_cast<uintptr_t>(u32_at(arg, 8)));
  int16_t n;
  std::memcpy(&n, static_cast<const unsigned char*>(dims) + 104, 2);
  EXPECT_EQ(n, 2);
  // Subscripts count from 1 in the record: extent k lies at 4 + 4k, stride k at 36 + 4k, family k
  // at 68 + 4k. Strides are in elements, so one step of subscript 1 skips a row of 4.
  EXPECT_EQ(u32_at(dims, 8), 3u) << "extent 1";
  EXPECT_EQ(u32_at(dims, 12), 4u) << "extent 2";
  EXPECT_EQ(u32_at(dims, 40), 4u) << "stride 1";
  EXPECT_EQ(u32_at(dims, 44), 1u) << "stride 2";
  EXPECT_EQ(u32_at(dims, 72), 7u) << "family 1";
  EXPECT_EQ(u32_at(dims, 76), 9u) << "family 2";

  // The width's numeric value is its bytes per real, so element 4 starts 32 bytes in for double
  // and 16 for single.
  EXPECT_EQ(u32_at(row.arg(), 0), address(var.key()) + 4 * static_cast<uint32_t>(width()));
  EXPECT_EQ(row.key(), static_cast<const unsigned char*>(var.key()) + 4 * static_cast<size_t>(width()));

  var.set_extent(2, 5);
  EXPECT_EQ(u32_at(dims, 12), 5u);
  EXPECT_TRUE(var.guards_intact()) << "a change through the setters is not a fault";
  EXPECT_TRUE(row.guards_intact());
}

TEST_P(TestHost, GuardsSeeAWriteJustOutside) {
  Array a = Array::of(width(), {1, 2, 3});
  unsigned char* first = static_cast<unsigned char*>(const_cast<void*>(a.key()));
  // Flipping a bit changes the byte whatever the guard pattern is; storing a fixed value might
  // match it.
  first[3 * static_cast<size_t>(width())] ^= 1;  // the byte after the last element
  EXPECT_FALSE(a.guards_intact());

  Slots s(width(), 2);
  static_cast<unsigned char*>(s.data())[-1] ^= 1;
  EXPECT_FALSE(s.guards_intact());

  Gv gv(width());
  static_cast<unsigned char*>(gv.data())[4] ^= 1;  // host data behind the head sentinel
  EXPECT_FALSE(gv.guards_intact());
}

TEST_P(TestHost, SlotsHoldPointersAndReals) {
  Array a = Array::of(width(), {1});
  Slots s(width(), 3);
  s.vector(0, a, 0xDEADBEEFu);
  s.scalar(1, 0.1);
  size_t w = static_cast<size_t>(width());
  EXPECT_EQ(u32_at(s.data(), 0), address(a.arg()));
  if (width() == Width::Double) {
    // Only a double slot has 4 bytes left beside the pointer; a single slot is filled by it.
    EXPECT_EQ(u32_at(s.data(), 4), 0xDEADBEEFu);
  }
  EXPECT_EQ(real_at(width(), s.data(), w), width() == Width::Double ? 0.1 : double(0.1f));
  EXPECT_TRUE(s.inputs_unchanged());
}

// The message function in the GV is callee-pops and records the watched
// element as it is when the message comes.
TEST_P(TestHost, MessageFunctionRecordsTheWatchedElement) {
  using Callback = int32_t(__attribute__((stdcall))*)(int32_t, const char*);
  Callback cb = reinterpret_cast<Callback>(
      static_cast<uintptr_t>(u32_at(host().gv().data(), width() == Width::Double ? 320 : 288)));
  Array level = Array::of(width(), {6, 7});
  host().watch(&level);
  cb(5, "first");
  // Changed between the two calls, so the first message must keep 6 while the second shows -1.
  level.set(0, -1);
  cb(5, "second");
  ASSERT_EQ(host().messages().size(), 2u);
  EXPECT_EQ(host().messages()[0].code, 5);
  EXPECT_EQ(host().messages()[0].text, "first");
  EXPECT_EQ(host().messages()[0].watched, 6.0);
  EXPECT_EQ(host().messages()[1].watched, -1.0);
}

ORVEXT_BOTH_WIDTHS(TestHost);
