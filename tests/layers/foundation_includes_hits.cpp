// Must not build: the foundation sees no header of the hit road.
#include "vrxParseMap.h"
