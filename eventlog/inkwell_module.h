// Inkwell's library-wide bookkeeping: the count of live objects and locks for DllCanUnloadNow.
#pragma once

#include <ntsys/com_server.h>

ntsys::ServerModule& inkwell_module();
