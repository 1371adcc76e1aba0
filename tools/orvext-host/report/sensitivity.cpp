// Partial rank correlations: the inputs' part once (their ranks in run
// order, the inverse of their Gram matrix), then each quantity on its own.
#include "report/sensitivity.h"

#include <Eigen/Dense>
#include <algorithm>
#include <atomic>
#include <cassert>
#include <cmath>
#include <cstring>
#include <numeric>
#include <thread>

#include "common/format.h"
#include "report/student_t.h"

namespace orvext_host {

namespace {

using Eigen::MatrixXd;
using Eigen::VectorXd;

// The share of a quantity's rank variance below which it counts as
// explained completely: the rounding of a regression on exactly dependent
// ranks leaves about (p eps)^2, 1e-27, of it, while one pair of
// neighbouring runs swapped among a million leaves 2e-17.
constexpr double EXPLAINED = 1e-20;
// Inputs whose Gram matrix has a reciprocal condition below this are
// taken as linearly dependent: their separate effects cannot be told apart.
constexpr double DEPENDENT = 1e-12;
// Eigen sizes the blocks of its larger products by the cache sizes it
// finds, and the blocking sets the order of sums: fixed sizes (of a common
// processor) make that order, and so the bits, the same on every machine.
constexpr std::ptrdiff_t L1_BYTES = 32 << 10, L2_BYTES = 256 << 10, L3_BYTES = 2 << 20;
// Quantities gathered in one pass over the runs: a run's 8 values lie in
// one or two cache lines, where one quantity at a time would read a line
// per run for 8 bytes of it.
constexpr size_t BLOCK = 8;

// A value's sort key, in two halves (32-bit shifts are what an x86-32
// does fast), and its place.
struct Key {
  uint32_t low, high;
  uint32_t place;
};

// A ranking's scratch: the keys, and the second buffer of the sort.
struct RankScratch {
  std::vector<Key> keys, spare;
};

// An unsigned key in the order of the doubles (NaN never reaches here; -0
// lies just below +0, and equal values are told by the values themselves).
Key key_of(double v, uint32_t place) {
  uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  b = b >> 63 ? ~b : b | (uint64_t{1} << 63);
  return {static_cast<uint32_t>(b), static_cast<uint32_t>(b >> 32), place};
}

uint32_t digit(const Key& k, int d) { return ((d < 4 ? k.low : k.high) >> (8 * (d & 3))) & 255; }

// The keys sorted: a radix sort, a byte at a time from the lowest,
// leaving out the bytes every key shares (a sample's values are mostly of
// one sign and a few exponents): at most eight passes over the values,
// where a comparison sort of 10,000 makes thirteen, with a branch it
// cannot foresee at each step.
void sort_keys(RankScratch& s) {
  const size_t n = s.keys.size();
  if (n < 2) return;
  s.spare.resize(n);
  uint32_t count[8][256] = {};
  for (const Key& k : s.keys) {
    for (int d = 0; d < 4; ++d) ++count[d][(k.low >> (8 * d)) & 255];
    for (int d = 0; d < 4; ++d) ++count[4 + d][(k.high >> (8 * d)) & 255];
  }
  for (int d = 0; d < 8; ++d) {
    uint32_t* c = count[d];
    if (c[digit(s.keys[0], d)] == n) continue;
    uint32_t sum = 0;
    for (int v = 0; v < 256; ++v) {
      uint32_t here = c[v];
      c[v] = sum;
      sum += here;
    }
    for (const Key& k : s.keys) s.spare[c[digit(k, d)]++] = k;
    s.keys.swap(s.spare);
  }
}

// 2 rank - (n + 1) for each value: the centred ranks, doubled so that the
// average rank of a tie is whole too.
void centred_ranks(const double* v, size_t n, double* out, RankScratch& s) {
  s.keys.resize(n);
  for (size_t i = 0; i < n; ++i) s.keys[i] = key_of(v[i], static_cast<uint32_t>(i));
  sort_keys(s);
  for (size_t i = 0; i < n;) {
    size_t j = i + 1;
    while (j < n && v[s.keys[j].place] == v[s.keys[i].place]) ++j;
    // positions i .. j - 1 share the rank (i + 1 + j) / 2
    double centred = static_cast<double>(i + j) - static_cast<double>(n);
    for (size_t k = i; k < j; ++k) out[s.keys[k].place] = centred;
    i = j;
  }
}

// The inputs' part of every quantity's regression, over one set of runs.
struct Design {
  std::vector<size_t> columns;  // the inputs with a spread, in input order
  MatrixXd x;                   // runs x columns: their centred ranks
  MatrixXd inverse;             // (X'X)^-1
  bool solvable = false;        // false: the inputs' ranks are linearly dependent
};

// `drawn` holds the runs in run order, an input per column; `rows` the
// runs of the sample (all when null).
Design design_of(const MatrixXd& drawn, const std::vector<size_t>* rows) {
  Design d;
  size_t n = rows == nullptr ? static_cast<size_t>(drawn.rows()) : rows->size();
  std::vector<double> column(n), ranked(n);
  RankScratch order;
  std::vector<VectorXd> kept;
  for (Eigen::Index j = 0; j < drawn.cols(); ++j) {
    for (size_t i = 0; i < n; ++i) column[i] = drawn(rows == nullptr ? i : (*rows)[i], j);
    centred_ranks(column.data(), n, ranked.data(), order);
    if (std::all_of(ranked.begin(), ranked.end(), [](double r) { return r == 0; })) continue;  // no spread
    d.columns.push_back(static_cast<size_t>(j));
    kept.push_back(Eigen::Map<const VectorXd>(ranked.data(), static_cast<Eigen::Index>(n)));
  }
  Eigen::Index k = static_cast<Eigen::Index>(kept.size());
  d.x.resize(static_cast<Eigen::Index>(n), k);
  for (Eigen::Index j = 0; j < k; ++j) d.x.col(j) = kept[j];
  MatrixXd gram(k, k);
  for (Eigen::Index i = 0; i < k; ++i)
    for (Eigen::Index j = 0; j <= i; ++j) gram(i, j) = gram(j, i) = d.x.col(i).dot(d.x.col(j));
  Eigen::LLT<MatrixXd> llt(gram);
  d.solvable = k == 0 || (llt.info() == Eigen::Success && llt.rcond() >= DEPENDENT);
  if (d.solvable && k > 0) d.inverse = llt.solve(MatrixXd::Identity(k, k));
  return d;
}

constexpr Prcc UNDEFINED{NA, NA, 0};

// The coefficients of the quantities whose values over the design's runs
// are the columns of y, into out[c][0 .. inputs - 1] for column c.
// A thread's scratch, kept from one block of quantities to the next so
// that their large arrays are not allocated again each time.
struct Scratch {
  RankScratch ranks;
  MatrixXd ranked, b;
  VectorXd beta, residual;
};

void correlate(const Design& d, const MatrixXd& y, Prcc* const* out, size_t inputs, Scratch& s) {
  const Eigen::Index n = y.rows(), m = y.cols();
  const Eigen::Index k = static_cast<Eigen::Index>(d.columns.size());
  for (Eigen::Index c = 0; c < m; ++c)
    for (size_t j = 0; j < inputs; ++j) out[c][j] = {NA, NA, n};
  const double df = static_cast<double>(n - 1 - k);  // N - 2 - (k - 1)
  if (!d.solvable || k == 0 || df < 1) return;
  MatrixXd& ranked = s.ranked;
  ranked.resize(n, m);
  for (Eigen::Index c = 0; c < m; ++c) centred_ranks(&y(0, c), static_cast<size_t>(n), &ranked(0, c), s.ranks);
  // X'y of every column in one product (exact: sums of whole numbers,
  // below 2^53 up to about 200,000 runs), then each column alone, so that
  // its bits never depend on the columns beside it.
  MatrixXd& b = s.b;
  b.noalias() = d.x.transpose() * ranked;
  VectorXd& beta = s.beta;
  VectorXd& residual = s.residual;
  for (Eigen::Index c = 0; c < m; ++c) {
    beta.noalias() = d.inverse * b.col(c);
    residual = ranked.col(c);
    residual.noalias() -= d.x * beta;
    const double yy = ranked.col(c).squaredNorm();  // exact: whole numbers
    const double explained = EXPLAINED * yy;
    double e = residual.squaredNorm();
    if (e <= explained) e = 0;
    for (Eigen::Index j = 0; j < k; ++j) {
      Prcc& p = out[c][d.columns[j]];
      double a = d.inverse(j, j);
      double added = beta(j) * beta(j) / a;  // what input j adds to the others' fit
      if (!(e + added > explained)) {
        p.coefficient = 0;
        p.p_value = 1;
        continue;
      }
      double r = beta(j) / std::sqrt(a * (e + added));
      r = r > 1 ? 1 : (r < -1 ? -1 : r);
      p.coefficient = r;
      p.p_value = student_t_two_sided(r * std::sqrt(df / (1 - r * r)), df);
    }
  }
}


}  // namespace

std::vector<double> ranks_of(const std::vector<double>& values) {
  std::vector<double> out(values.size());
  RankScratch order;
  centred_ranks(values.data(), values.size(), out.data(), order);
  for (double& r : out) r = (r + static_cast<double>(values.size()) + 1) / 2;
  return out;
}

std::vector<Prcc> partial_rank_correlations(const SensitivitySample& s, int threads) {
  assert(threads >= 1);
  const size_t n = s.runs.size(), P = s.inputs, Q = s.quantities;
  assert(s.drawn.size() == n * P && s.values.size() == n);
  std::vector<Prcc> out(Q * P, UNDEFINED);
  if (Q == 0 || P == 0 || n == 0) return out;
  std::vector<size_t> by_run(n);
  std::iota(by_run.begin(), by_run.end(), size_t{0});
  std::sort(by_run.begin(), by_run.end(), [&](size_t a, size_t b) { return s.runs[a] < s.runs[b]; });
  MatrixXd drawn(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(P));
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < P; ++j) drawn(i, j) = s.drawn[by_run[i] * P + j];

  Eigen::setCpuCacheSizes(L1_BYTES, L2_BYTES, L3_BYTES);  // before any thread uses Eigen
  const Design all = design_of(drawn, nullptr);
  // A thread takes BLOCK quantities at a time and gathers them in one pass
  // over the runs, each run's values of the block read together.
  std::atomic<size_t> next{0};
  auto work = [&] {
    MatrixXd y, complete, one;
    Scratch scratch;
    std::vector<size_t> rows;
    std::vector<Prcc*> outs;
    for (size_t first; (first = next.fetch_add(BLOCK)) < Q;) {
      const Eigen::Index count = static_cast<Eigen::Index>(std::min(BLOCK, Q - first));
      y.resize(static_cast<Eigen::Index>(n), count);
      for (size_t i = 0; i < n; ++i) {
        const double* row = s.values[by_run[i]] + first;
        for (Eigen::Index c = 0; c < count; ++c) y(i, c) = row[c];
      }
      // The quantities every run has, together; each other one alone, on
      // the runs that have it.
      outs.clear();
      std::vector<Eigen::Index> partial;
      for (Eigen::Index c = 0; c < count; ++c) {
        if (std::none_of(&y(0, c), &y(0, c) + n, is_missing)) outs.push_back(&out[(first + c) * P]);
        else partial.push_back(c);
      }
      complete.resize(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(outs.size()));
      for (Eigen::Index c = 0, to = 0; c < count; ++c)
        if (std::find(partial.begin(), partial.end(), c) == partial.end()) complete.col(to++) = y.col(c);
      correlate(all, complete, outs.data(), P, scratch);
      for (Eigen::Index c : partial) {
        rows.clear();
        for (size_t i = 0; i < n; ++i)
          if (!is_missing(y(i, c))) rows.push_back(i);
        one.resize(static_cast<Eigen::Index>(rows.size()), 1);
        for (size_t i = 0; i < rows.size(); ++i) one(i, 0) = y(rows[i], c);
        Prcc* o = &out[(first + c) * P];
        correlate(design_of(drawn, &rows), one, &o, P, scratch);
      }
    }
  };
  // No more threads than blocks or processors: more would only wait, and
  // a 32-bit process has room for a few hundred stacks.
  size_t processors = std::max(1u, std::thread::hardware_concurrency());
  size_t count = std::min({static_cast<size_t>(threads), (Q + BLOCK - 1) / BLOCK, processors});
  std::vector<std::thread> running;
  for (size_t t = 1; t < count; ++t) running.emplace_back(work);
  work();
  for (std::thread& t : running) t.join();
  return out;
}

}  // namespace orvext_host
