#include "vantel_zorvane/context/context_pack.h"
