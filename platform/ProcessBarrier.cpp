/*
 * Issues membarrier(2) through a raw syscall. Registration is tried once and cached in a
 * function-local static, and a flush is attempted only when it succeeded.
 */
#include "ProcessBarrier.h"

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace {

long Membarrier(int command) {
    return ::syscall(SYS_membarrier, command, 0, 0);
}

bool Register() {
    const long supported = Membarrier(MEMBARRIER_CMD_QUERY);
    // QUERY returns a mask of supported commands, or a negative value when the call is refused.
    if (supported < 0 || (supported & MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0) return false;
    return Membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0;
}

}  // namespace

bool CanFlushProcessWriteBuffers() {
    static const bool registered = Register();
    return registered;
}

bool FlushProcessWriteBuffers() {
    return CanFlushProcessWriteBuffers() && Membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0;
}

}  // namespace platform
