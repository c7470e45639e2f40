// Helpers written in C (medium_flat.c) over the medium grabber's flat entries.
#pragma once

#include "QvTypes.h"

#ifdef __cplusplus
extern "C" {
#endif
QvResult MediumFlatConnectWithoutHandle(void* aConfig1, void* aConfig2);
// A grabber made, connected with the two configurations and destroyed while connected.
QvResult MediumFlatConnect(void* aConfig1, void* aConfig2, uint32_t aFlags, int aDestroy);
#ifdef __cplusplus
}
#endif
