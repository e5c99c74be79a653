// The frame-path kit (pluginfw/frame_consumers.h) for this plug-in's files, Qt's or not: the kit names a
// local `slots`, which Qt's keyword macro of that name would erase once a Qt header came first.
#pragma once

#pragma push_macro("slots")
#undef slots
#include "pluginfw/frame_consumers.h"
#pragma pop_macro("slots")
