// The module's entry and the callbacks it hands the imaging package in the class record, with the
// process-wide state they share: the device list, the class record, the open instances by device name
// and the instance the package last created or opened.
#pragma once

#include <map>

#include "HFgInterface.h"
#include "QvConfig.h"
#include "QvString.h"
#include "hfginstance.h"
#include "qvp/clock.h"

extern "C" {
// Loads "Config.xml" of the current folder and fills the class record; 1, or 5327 with the record
// untouched.
Herror FGInit(Hproc_handle aProcID, FGClassRecord* aClass);
}

FGInstanceRecord** FGOpenRequest(Hproc_handle aProcID, FGInstanceRecord* aFGInstance);
Herror FGOpen(Hproc_handle aProcID, FGInstanceRecord* aFGInstance);
Herror FGClose(Hproc_handle aProcID, FGInstanceRecord* aFGInstance);
Herror FGInfo(Hproc_handle aProcID, int32_t aQuery, char** aInfo, Hcpar** aValues, int32_t* aNumValues);
Herror FGGrab(Hproc_handle aProcID, FGInstanceRecord* aFGInstance, Himage* aImage, int32_t* aNumImage);
Herror FGGrabStart(Hproc_handle aProcID, FGInstanceRecord* aFGInstance, double aMaxDelay);
Herror FGGrabAsync(Hproc_handle aProcID, FGInstanceRecord* aFGInstance, double aMaxDelay, Himage* aImage,
                   int32_t* aNumImage);
Herror FGSetParam(Hproc_handle aProcID, FGInstanceRecord* aFGInstance, const char* aParamName, Hcpar* aValue,
                  int32_t aNum);
Herror FGGetParam(Hproc_handle aProcID, FGInstanceRecord* aFGInstance, const char* aParamName, Hcpar* aValue,
                  int32_t* aNum);
// The grab that FGGrab and FGGrabAsync share: 1, or 5306 when the grab or the images failed.
Herror GrabImg(Hproc_handle aProcID, FGInstanceRecord* aFGInstance, Himage* aImage, int32_t* aNumImage);

// The shared state, for the tests.
QvConfig& FGSharedConfig();
FGClassRecord* FGSharedClass();
const std::map<QvString, FGInstance*>& FGOpenInstances();
FGInstance* FGLastInstance();
// The time with milliseconds, as a grab start is stamped and aged: of the clock in force, or of the
// clock given here (null: the clock in force again). The grab's own clock leaves the devices and the
// receive engine on theirs.
FGTimeStamp FGNow();
void FGUseClock(const qvp::Clock* aClock);
