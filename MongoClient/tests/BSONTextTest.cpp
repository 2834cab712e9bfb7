#include "BSONTestSupport.h"
