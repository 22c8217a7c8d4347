/* The public headers as C (compiled once per C standard). */
#include "header_check.h"
