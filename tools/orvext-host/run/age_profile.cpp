#include "run/age_profile.h"

#include <cassert>
#include <cmath>

namespace orvext_host {

std::vector<double> age_band_edges(const Scenario& s) {
  assert(s.groups() >= 1 && s.dt > 0);
  double below_last = 0;  // age at which the last group starts
  for (size_t g = 0; g + 1 < s.groups(); ++g) below_last += s.durations[g];
  double steps_per_unit = std::max(1.0, std::floor(1 / s.dt + 0.5));
  double width = steps_per_unit * s.dt;
  double bands = std::ceil(below_last / width);
  if (bands > static_cast<double>(MAX_AGE_BANDS)) width *= std::ceil(bands / static_cast<double>(MAX_AGE_BANDS));
  std::vector<double> edges;
  // A border within a millionth of a band of the last group's start is that
  // start: the sum of the durations need not be an exact multiple.
  for (double k = 0; k * width < below_last - 1e-6 * width; ++k) edges.push_back(k * width);
  edges.push_back(below_last);
  edges.push_back(below_last + s.durations.back());
  return edges;
}

}  // namespace orvext_host
