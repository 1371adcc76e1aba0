// The age profile of a population as the library keeps it: the people in
// each band of age, counted with COHORT COUNT, so that the ages within the
// groups show as the conveyor holds them, not as group averages.
#ifndef ORVEXT_HOST_AGE_PROFILE_H
#define ORVEXT_HOST_AGE_PROFILE_H

#include <vector>

#include "scenario/scenario.h"

namespace orvext_host {

// The borders of the bands, in model time units of age, from 0 to the end
// of the last group; band b runs from edges[b] up to edges[b + 1].
//
// Below the last group the bands are one time unit wide; when a time unit
// is not a whole number of time steps they are the whole number of steps
// nearest to one unit (at least one step), because COHORT COUNT counts
// whole elements of one step each and bands of a fractional number of
// steps would alternate between fewer and more elements.  A scenario
// whose groups span more than MAX_AGE_BANDS such bands gets bands of a
// whole multiple of that width.  The band that reaches the start of the
// last group ends there.  The last group is one band of its own: the
// library keeps it as one element, with no ages inside it.
std::vector<double> age_band_edges(const Scenario& s);

constexpr size_t MAX_AGE_BANDS = 2000;

}  // namespace orvext_host

#endif
