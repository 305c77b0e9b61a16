// Resource ids of the dialog edition.
#pragma once

#define IDS_PORT_IN_USE 104
#define IDS_NO_SUCH_PORT 105
