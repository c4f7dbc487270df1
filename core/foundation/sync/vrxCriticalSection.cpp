#include "vrxCriticalSection.h"

// The lock is its own capability: the analysis cannot see the platform mutex underneath, so
// the operations in the header are exempt from it.

vrxCriticalSection::~vrxCriticalSection() = default;
