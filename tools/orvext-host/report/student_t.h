// The tail of Student's t distribution, for the p-value of a correlation:
// the same bits on every platform (built from IEEE operations and the
// portable elementary functions alone) and accurate to a few units in the
// last place of the tail itself, at every number of degrees of freedom a
// sample of runs can have (up to 10^8).
#ifndef ORVEXT_HOST_STUDENT_T_H
#define ORVEXT_HOST_STUDENT_T_H

namespace orvext_host {

// P(|T| >= |t|) for T of Student's t distribution with df > 0 degrees of
// freedom: 1 at t = 0, 0 at infinite t, NaN for NaN or df <= 0.
double student_t_two_sided(double t, double df);

}  // namespace orvext_host

#endif
