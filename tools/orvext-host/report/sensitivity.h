// Which drawn inputs drive the spread of a quantity over many runs: the
// partial rank correlation coefficient (PRCC) of every input with every
// quantity, and its p-value.
//
// The method (Marino, Hogue, Ray and Kirschner, J. Theor. Biol. 254 (2008)
// 178-196): the inputs' values and the quantity's values over the runs
// are replaced by their ranks (tied values by their average rank); for
// input j, the ranks of input j and those of the quantity are each
// regressed (least squares, with an intercept) on the ranks of all the
// other inputs, and the coefficient is the correlation of the two
// residuals.  Its p-value is that of t = r sqrt(df / (1 - r^2)) under
// Student's t distribution with df = N - 2 - p degrees of freedom (N the
// runs, p the other inputs), two-sided.
//
// How it is computed: all the inputs' ranks are regressed at once, not
// once per input.  With X the centred ranks of the inputs, A = (X'X)^-1,
// b the coefficients of the quantity's ranks y on all of X and e the
// residual sum of squares of that one regression, the residual of y on
// the other inputs has the sum of squares e + b_j^2 / A_jj, and the
// coefficient is r_j = b_j / sqrt(b_j^2 + e A_jj): the same number as
// correlating the two residuals.  The inputs' part (their ranks, X'X and
// its inverse) is made once for every quantity; a quantity then costs its
// ranking (a radix sort) and two passes over X, the first shared by 8
// quantities at a time.
//
// The same bits on every platform, for any number of threads and any
// order the runs come in: the runs are put in run order first; ranks are
// whole numbers of halves, so the sums of their products below 2^53 (up to
// about 200,000 runs) are exact in any order, and every other sum is taken
// in the fixed order of Eigen's kernels, the same on Linux and on Windows
// (one build of one header library, SSE2, no fused multiply-add, Eigen's
// cache-dependent blocking fixed); each quantity's residual is computed
// alone by the same code whichever thread takes it and whichever
// quantities share its block; the p-value's tail comes from portable code
// (student_t.h).
//
// Where a coefficient is not defined it is said so: an input whose values
// are all equal, too few runs (df < 1), or inputs whose ranks are linearly
// dependent give NA (format.h) for coefficient and p-value.  A quantity
// the other inputs' ranks determine completely (every run alike, or the
// ranks of one input alone) leaves input j nothing to explain: its
// coefficient is 0 with p-value 1, and an input whose ranks determine the
// quantity's alone gets +1 or -1 with p-value 0.  Runs whose value of a
// quantity is NA or NaN are left out of that quantity's sample.
//
// How the report uses it (sensitivity_report.h): after the runs are
// gathered, the drawn runs 1 .. N that finished make one
// SensitivitySample (RunRecord::inputs, and each row's quantities where
// its RunRecord::values hold them); merge computes it from the merged
// RunSet like the rest of the report, so the sharding never shows.
#ifndef ORVEXT_HOST_SENSITIVITY_H
#define ORVEXT_HOST_SENSITIVITY_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvext_host {

// The drawn inputs and the quantities of a set of runs, a row per run.
struct SensitivitySample {
  size_t inputs = 0;            // drawn numbers per run (the dimensions of the uncertainty)
  size_t quantities = 0;        // values per run
  std::vector<int64_t> runs;    // each row's run number, each number once, in any order
  std::vector<double> drawn;    // [row * inputs + input]
  std::vector<const double*> values;  // [row]: its `quantities` values, held by the caller (a run's
                                      // record): no copy of a large sample; NA or NaN where a run has none
};

struct Prcc {
  double coefficient;  // in [-1, 1], or NA
  double p_value;      // in [0, 1], or NA
  int64_t runs;        // the runs the quantity's sample held
};

// The PRCC of every input with every quantity, [quantity * inputs +
// input], computed on up to `threads` threads (at least 1; never more than
// the processors).
std::vector<Prcc> partial_rank_correlations(const SensitivitySample& sample, int threads);

// The ranks of values, from 1, tied values sharing their average rank
// ("3.5"); the order of values is kept.
std::vector<double> ranks_of(const std::vector<double>& values);

}  // namespace orvext_host

#endif
