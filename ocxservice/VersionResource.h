// Osprey's version resource; the record's layout is shared by every program that carries one.
#pragma once

#include "version_resource.h"
