#ifndef ORVEXT_DISPATCH_H
#define ORVEXT_DISPATCH_H

#include <cstdint>

// Runs the function with the given index on the host's argument slots and
// stores its result into slot 0.  Returns 1, or 0 for an index above 10.
int32_t dispatch(unsigned char* slots, uint32_t function_index);

#endif
