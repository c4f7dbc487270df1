// Must not build: the foundation sees no header of the log output.
#include "vrxLogFileControllerPool.h"
