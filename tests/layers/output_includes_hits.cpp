// Must not build: the log output sees no header of the hit road.
#include "vrxRequestData.h"
