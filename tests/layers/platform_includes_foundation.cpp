// Must not build: the platform layer sees no header of the core.
#include "whException.h"
