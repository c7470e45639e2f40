// The module the imaging package loads. Its one export, the entry, lives with the callbacks in the
// adapter's library; naming it here links it into the module.
#include "hfgentry.h"

[[gnu::used]] static const FGInitProc kEntry = &FGInit;
