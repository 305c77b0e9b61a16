// The machine the console edition runs on, chosen by the build: the modelled PC on
// Linux (platform/pc), the real one in SBL.COM (platform/dos). Both give the same names
// in namespace pc.
#pragma once

#if defined(SBL_REAL_DOS)
#include "platform/dos/conio.h"
#include "platform/dos/dos.h"
#else
#include "platform/pc/conio.h"
#include "platform/pc/console.h"
#include "platform/pc/dos.h"
#include "platform/pc/machine.h"
#endif
