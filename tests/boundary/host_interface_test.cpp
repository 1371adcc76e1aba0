// The host interface through the exports of the built modules, both widths.
#include "boundary.h"

using namespace testhost;

class HostInterface : public BoundaryTest {};

TEST_P(HostInterface, VersionCodesTellTheWidth) {
  EXPECT_EQ(host().library().version_info(), width() == Width::Double ? 0xC76B : 0xC76A);
  EXPECT_EQ(host().library().funcversion_info(), 5);
}

ORVEXT_BOTH_WIDTHS(HostInterface);
