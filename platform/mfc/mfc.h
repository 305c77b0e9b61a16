// The MFC subset the dialog edition is written against, over real Win32.
//
// Only what our code uses, with MFC's names and signatures and the behaviour our
// code relies on; nothing more. Each class lives in its own header.
#pragma once

#include "platform/mfc/app.h"
#include "platform/mfc/cmdline.h"
#include "platform/mfc/controls.h"
#include "platform/mfc/cstring.h"
#include "platform/mfc/dc.h"
#include "platform/mfc/dialog.h"
#include "platform/mfc/menu.h"
#include "platform/mfc/msgmap.h"
#include "platform/mfc/progress.h"
#include "platform/mfc/sync.h"
#include "platform/mfc/thread.h"
#include "platform/mfc/wnd.h"
