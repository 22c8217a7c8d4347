// The public headers as C++11.
#include "header_check.h"
