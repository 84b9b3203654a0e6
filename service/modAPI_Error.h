// The system's text for a Windows error number, as every failure report ends with it. Kestrel's copy
// is the shared helper, compiled into the program.
#pragma once

#include "api_error_text.h"
