// Partial rank correlations: the inputs' part once (their ranks in run
// order, the inverse of their Gram matrix), then each quantity on its own.
#include "sensitivity.h"

#include <Eigen/Dense>
#include <algorithm>
#include <atomic>
#include <cassert>
#include <cmath>
#include <numeric>
#include <thread>

#include "format.h"
#include "student_t.h"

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

// 2 rank - (n + 1) for each value: the centred ranks, doubled so that the
// average rank of a tie is whole too.
void centred_ranks(const double* v, size_t n, double* out, std::vector<size_t>& order) {
  order.resize(n);
  std::iota(order.begin(), order.end(), size_t{0});
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return v[a] < v[b] || (v[a] == v[b] && a < b); });
  for (size_t i = 0; i < n;) {
    size_t j = i + 1;
    while (j < n && v[order[j]] == v[order[i]]) ++j;
    // positions i .. j - 1 share the rank (i + 1 + j) / 2
    double centred = static_cast<double>(i + j) - static_cast<double>(n);
    for (size_t k = i; k < j; ++k) out[order[k]] = centred;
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
  std::vector<size_t> order;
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

// The coefficients of one quantity, y in the design's runs, into out[0 ..
// inputs - 1].
void correlate(const Design& d, const std::vector<double>& y, Prcc* out, size_t inputs) {
  const int64_t n = static_cast<int64_t>(y.size());
  const Eigen::Index k = static_cast<Eigen::Index>(d.columns.size());
  for (size_t j = 0; j < inputs; ++j) out[j] = {NA, NA, n};
  const double df = static_cast<double>(n - 1 - k);  // N - 2 - (k - 1)
  if (!d.solvable || k == 0 || df < 1) return;
  VectorXd ranked(n);
  std::vector<size_t> order;
  centred_ranks(y.data(), y.size(), ranked.data(), order);
  const double yy = ranked.squaredNorm();  // exact: whole numbers
  VectorXd b(k);
  for (Eigen::Index j = 0; j < k; ++j) b(j) = d.x.col(j).dot(ranked);
  VectorXd beta = d.inverse * b;
  // The residual one column at a time: each element's operations in a
  // fixed order, whatever the alignment of the data.
  VectorXd residual = ranked;
  for (Eigen::Index j = 0; j < k; ++j) residual -= beta(j) * d.x.col(j);
  double e = residual.squaredNorm();
  const double explained = EXPLAINED * yy;
  if (e <= explained) e = 0;
  for (Eigen::Index j = 0; j < k; ++j) {
    Prcc& p = out[d.columns[j]];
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

bool missing(double v) { return v == NA || v != v; }

}  // namespace

std::vector<double> ranks_of(const std::vector<double>& values) {
  std::vector<double> out(values.size());
  std::vector<size_t> order;
  centred_ranks(values.data(), values.size(), out.data(), order);
  for (double& r : out) r = (r + static_cast<double>(values.size()) + 1) / 2;
  return out;
}

std::vector<Prcc> partial_rank_correlations(const SensitivitySample& s, int threads) {
  assert(threads >= 1);
  const size_t n = s.runs.size(), P = s.inputs, Q = s.quantities;
  assert(s.drawn.size() == n * P && s.values.size() == n * Q);
  std::vector<Prcc> out(Q * P, UNDEFINED);
  if (Q == 0 || P == 0) return out;
  std::vector<size_t> by_run(n);
  std::iota(by_run.begin(), by_run.end(), size_t{0});
  std::sort(by_run.begin(), by_run.end(), [&](size_t a, size_t b) { return s.runs[a] < s.runs[b]; });
  MatrixXd drawn(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(P));
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < P; ++j) drawn(i, j) = s.drawn[by_run[i] * P + j];

  Eigen::setCpuCacheSizes(L1_BYTES, L2_BYTES, L3_BYTES);  // before any thread uses Eigen
  const Design all = design_of(drawn, nullptr);
  std::atomic<size_t> next{0};
  auto work = [&] {
    std::vector<double> y;
    std::vector<size_t> rows;
    for (size_t q; (q = next.fetch_add(1)) < Q;) {
      y.clear();
      rows.clear();
      for (size_t i = 0; i < n; ++i) {
        double v = s.values[by_run[i] * Q + q];
        if (!missing(v)) {
          y.push_back(v);
          rows.push_back(i);
        }
      }
      if (rows.size() == n) correlate(all, y, &out[q * P], P);
      else correlate(design_of(drawn, &rows), y, &out[q * P], P);  // the runs that have this quantity
    }
  };
  size_t count = std::min<size_t>(static_cast<size_t>(threads), Q);
  std::vector<std::thread> running;
  for (size_t t = 1; t < count; ++t) running.emplace_back(work);
  work();
  for (std::thread& t : running) t.join();
  return out;
}

}  // namespace orvext_host
