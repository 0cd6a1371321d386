// The component's exported entry points live here.
#include "fbrecords.h"
