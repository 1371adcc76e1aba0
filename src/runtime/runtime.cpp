// The message paths, the final-subscript check and the saturating conversion.
#include "host_runtime.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "fp_environment.h"

GV* current_gv = nullptr;

// The GV is read again at every message: the callback is host code, which
// may have called set_gv since the call began (another record, or none), so
// a second message of one call goes where the host now says, or nowhere.
// A GV without a message function (a record the host filled badly, which
// set_gv still keeps) drops the message rather than calling address 0.  The
// callback runs in the host's floating-point environment, and whatever
// state it returns in is the host's from then on.
void send_message(const char* text) {
  const GV* gv = current_gv;
  if (gv == nullptr) return;
  MessageCallback callback = gv->message_callback;
  if (callback == nullptr) return;
  HostFpEnv* host = running_host_env;
  if (host != nullptr) leave_library_env(host);
  callback(MESSAGE_ERROR, text);
  if (host != nullptr) enter_library_env(host);
}

void report_error(const VectorArg* level, const char* text) {
  send_message(text);
  // The message reaches the host before the mark: the host may look at the
  // element while handling the message.
  level->values[0] = std::numeric_limits<HostReal>::infinity();
}

int report_final_subscripts(const VectorArg* level, const char* name, int n, int nl, int na, int matched) {
  char text[MESSAGE_BUFFER_SIZE];
  if (nl < n)
    std::snprintf(text, sizeof text, "Must have at least %d subscripts for level to use this function", n);
  else if (na < n)
    std::snprintf(text, sizeof text, "For COHORT_CONTROL... %s must have at elast %d subscripts", name, n);
  else
    std::snprintf(text, sizeof text, "For COHORT_CONTROL... %s must have same final(%d) subscript as Level", name,
                  matched);
  report_error(level, text);
  return 0;
}

int32_t saturating_int(double x) {
  if (std::isnan(x)) return 0;
  if (x >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (x <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(x);
}
