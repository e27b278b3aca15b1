#include "vantel_zorvane/quality/quality_queries.h"
