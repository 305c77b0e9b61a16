// The one application object of SBL.EXE.
#include "windows/transfer_app.h"

CTransferApp theApp;
