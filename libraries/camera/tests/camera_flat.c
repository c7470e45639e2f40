/* The camera library's flat functions used from C, as a C client uses them. */
#include "camera_flat.h"

#include <stdio.h>
#include <string.h>

#include "QvConfig.h"
#include "QvImageBuffer.h"
#include "QvParameterRepository.h"

/* Runs the library's flat functions through opaque handles, once with null handles, once through a
   whole session with a device and once over the camera registry. A check that fails does not stop
   the run: it is counted and appended as a line of text to the report the caller passed in, and
   the next check follows. The report is the only state the three test functions share. The
   report's text must therefore already be a terminated string, as in a zeroed report, before the
   first call. Each function makes the handles it needs and destroys them before it returns. */
static void FlatFail(CameraFlatReport* aReport, int aLine, const char* aCheck) {
  /* The end of the text found so far is the place for the next line; an empty text gives 0. */
  size_t lUsed = strlen(aReport->mText);
  ++aReport->mFailures;
  /* snprintf cuts the line to the room left and still terminates it. With 4095 characters used,
     the size passed is 1 and only the terminator is written, so after many failures the text may
     be short while mFailures stays exact. */
  snprintf(aReport->mText + lUsed, sizeof(aReport->mText) - lUsed, "camera_flat.c:%d: %s\n", aLine, aCheck);
}

/* The macro uses a variable named aReport, so it works only in functions that have one under that
   name. The condition is evaluated exactly once and in every build, which matters because many of
   the conditions below hold the calls that do the work. The text of the condition and the line of
   the CHECK go into the report. */
#define CHECK(aCondition) ((aCondition) ? (void)0 : FlatFail(aReport, __LINE__, #aCondition))

/* The calls are made while the table is being initialised, so all results are in before the loop
   compares the first one. C does not fix the order of evaluation within an initialiser list, hence
   no row may rely on an earlier one. */
void CameraFlat_NullHandles(CameraFlatReport* aReport) {
  /* The outputs start with recognisable values rather than zero, so that a function which clears
     its output before it refuses the handle is caught by the comparison after the loop. */
  uint32_t lWord = 7;
  uint8_t lByte = 7;
  int64_t lType = 7;
  char lText[8] = "keep";
  uint8_t lData[4] = {0};
  /* A non-null marker: if a refused creation stored NULL here, that would show as well. It is
     never dereferenced in this function. */
  void* lCamera = (void*)1;
  /* The configuration and the buffer are real, so the null grabber or camera handle is the
     argument that a refusal has to be about. */
  void* lConfig = QvConfig_Init();
  QvImageBuffer* lBuffer = QvImageBuffer_Init();

  /* Results, counts and flags are all widened to 64 bits to fit one table. A function that returns
     a pointer is entered as a comparison with NULL, so its wanted value is 1, not 0. */
  const struct {
    const char* mCall;
    uint64_t mGot;
    uint64_t mWant;
  } kCases[] = {
      {"Grabber_LinkTo", QvGrabber_LinkTo(NULL, NULL), QV_RESULT_INVALID_ARGUMENT},
      {"Grabber_UnlinkFrom", QvGrabber_UnlinkFrom(NULL, NULL), QV_RESULT_INVALID_ARGUMENT},
      {"Grabber_IsLinkedTo", QvGrabber_IsLinkedTo(NULL, NULL), 0},
      {"Grabber_GetExtensionCount", QvGrabber_GetExtensionCount(NULL), 0},
      {"Grabber_GetExtensionCountByType", QvGrabber_GetExtensionCountByType(NULL, 0), 0},
      {"Grabber_GetExtensionIndex", QvGrabber_GetExtensionIndex(NULL, 0), 0},
      {"Grabber_HasExtensionByIndex", QvGrabber_HasExtensionByIndex(NULL, 0), 0},
      {"Grabber_HasExtension", QvGrabber_HasExtension(NULL, 0), 0},
      {"Grabber_GetExtensionByIndex", QvGrabber_GetExtensionByIndex(NULL, 0) == NULL, 1},
      {"Grabber_GetExtension", QvGrabber_GetExtension(NULL, 0) == NULL, 1},
      {"Grabber_SaveConfig", QvGrabber_SaveConfig(NULL), QV_RESULT_INVALID_ARGUMENT},
      {"Grabber_LoadConfig", QvGrabber_LoadConfig(NULL), QV_RESULT_INVALID_ARGUMENT},
      {"Grabber_IsConnected", QvGrabber_IsConnected(NULL), 0},
      {"Grabber_GetPerformanceMonitor", QvGrabber_GetPerformanceMonitor(NULL, 0) == NULL, 1},
      {"Grabber_GetDevice", QvGrabber_GetDevice(NULL) == NULL, 1},
      {"Grabber_Connect", QvGrabber_Connect(NULL, lConfig, 0), QV_RESULT_INVALID_ARGUMENT},
      {"Grabber_Disconnect", QvGrabber_Disconnect(NULL), QV_RESULT_INVALID_ARGUMENT},
      {"Grabber_Grab", QvGrabber_Grab(NULL, 0, lBuffer, 0), QV_RESULT_INVALID_ARGUMENT},
      {"Grabber_GrabSimple", QvGrabber_GrabSimple(NULL, 0, lData, 0), QV_RESULT_INVALID_ARGUMENT},
      {"Grabber_GrabUser", QvGrabber_GrabUser(NULL, 0, lData, 4, NULL, NULL, 0, NULL),
       QV_RESULT_INVALID_ARGUMENT},
      {"Grabber_AbortGrab", QvGrabber_AbortGrab(NULL, 0), QV_RESULT_INVALID_ARGUMENT},
      {"Grabber_StartGrabbing", QvGrabber_StartGrabbing(NULL, 0, lBuffer, 0), QV_RESULT_INVALID_ARGUMENT},
      {"Grabber_StopGrabbing", QvGrabber_StopGrabbing(NULL, 0), QV_RESULT_INVALID_ARGUMENT},
      {"Grabber_IsGrabbing", QvGrabber_IsGrabbing(NULL, 0), 0},
      {"Grabber_StartContinuous", QvGrabber_StartContinuous(NULL, 0, 1, 0), QV_RESULT_INVALID_ARGUMENT},
      {"Grabber_StopContinuous", QvGrabber_StopContinuous(NULL, 0), QV_RESULT_INVALID_ARGUMENT},
      {"Grabber_Trigger", QvGrabber_Trigger(NULL, 0, 0, 1), QV_RESULT_INVALID_ARGUMENT},
      {"Grabber_StartRecording", QvGrabber_StartRecording(NULL, 0, 0), QV_RESULT_INVALID_ARGUMENT},
      {"Grabber_StopRecording", QvGrabber_StopRecording(NULL, 0), QV_RESULT_INVALID_ARGUMENT},
      {"Grabber_IsRecording", QvGrabber_IsRecording(NULL, 0), 0},
      {"Grabber_SaveToXML", QvGrabber_SaveToXML(NULL, NULL), QV_RESULT_INVALID_ARGUMENT},
      {"Grabber_LoadFromXML", QvGrabber_LoadFromXML(NULL, NULL), QV_RESULT_INVALID_ARGUMENT},
      {"Grabber_ShowDialog", QvGrabber_ShowDialog(NULL, NULL), QV_RESULT_INVALID_ARGUMENT},
      {"Grabber_Init2", QvGrabber_Init2(NULL, 0, 0) == NULL, 1},
      {"Extension_GetType", QvGrabberExtension_GetType(NULL), 0},
      {"Extension_GetGrabber", QvGrabberExtension_GetGrabber(NULL) == NULL, 1},
      {"Extension_LoadFromGrabber", QvGrabberExtension_LoadFromGrabber(NULL), QV_RESULT_INVALID_ARGUMENT},
      {"Extension_SaveToGrabber", QvGrabberExtension_SaveToGrabber(NULL), QV_RESULT_INVALID_ARGUMENT},
      {"Camera_GetGrabber", QvCameraInterface_GetGrabber(NULL) == NULL, 1},
      {"Camera_GetLimits", QvCameraInterface_GetLimits(NULL, NULL), QV_RESULT_INVALID_ARGUMENT},
      {"Camera_UpdateToCamera", QvCameraInterface_UpdateToCamera(NULL, 1), QV_RESULT_INVALID_ARGUMENT},
      {"Camera_LocalUpdate", QvCameraInterface_LocalUpdate(NULL, 1), QV_RESULT_INVALID_ARGUMENT},
      {"Camera_SaveToXML", QvCameraInterface_SaveToXML(NULL, NULL), QV_RESULT_INVALID_ARGUMENT},
      {"Camera_LoadFromXML", QvCameraInterface_LoadFromXML(NULL, NULL), QV_RESULT_INVALID_ARGUMENT},
      {"Camera_ShowDialog", QvCameraInterface_ShowDialog(NULL, NULL), QV_RESULT_INVALID_ARGUMENT},
      {"Camera_SupportsPixelType", QvCameraInterface_SupportsPixelType(NULL, GRAYSCALE_8, 1), 0},
      {"Camera_GetEffectivePixelType", QvCameraInterface_GetEffectivePixelType(NULL, &lType),
       QV_RESULT_INVALID_ARGUMENT},
      {"Camera_SetupBuffer", QvCameraInterface_SetupBuffer(NULL, lBuffer), QV_RESULT_INVALID_ARGUMENT},
      {"Camera_GetRGBFilter", QvCameraInterface_GetRGBFilter(NULL) == NULL, 1},
      {"Camera_ResetCamera", QvCameraInterface_ResetCamera(NULL), QV_RESULT_INVALID_ARGUMENT},
      {"Registry_GetCameraID", QvCameraRegistry_GetCameraID(NULL, 1, 2), 0},
      {"Registry_SelectCamera", QvCameraRegistry_SelectCamera(NULL, NULL, 0), QV_RESULT_INVALID_ARGUMENT},
      {"Registry_CountCameras", QvCameraRegistry_CountCameras(NULL), 0},
      {"Registry_CountCamerasByID", QvCameraRegistry_CountCamerasByID(NULL, 0x100), 0},
      {"Registry_CountCamerasByName", QvCameraRegistry_CountCamerasByName(NULL, "LVDS Camera"), 0},
      {"Registry_FindCameraByID", QvCameraRegistry_FindCameraByID(NULL, 0x100), QV_RESULT_INVALID_ARGUMENT},
      {"Registry_FindCameraByName", QvCameraRegistry_FindCameraByName(NULL, "LVDS Camera"),
       QV_RESULT_INVALID_ARGUMENT},
      {"Registry_FindNextCameraByID", QvCameraRegistry_FindNextCameraByID(NULL, 0x100),
       QV_RESULT_INVALID_ARGUMENT},
      {"Registry_FindNextCameraByName", QvCameraRegistry_FindNextCameraByName(NULL, "LVDS Camera"),
       QV_RESULT_INVALID_ARGUMENT},
      {"Registry_GotoFirstCamera", QvCameraRegistry_GotoFirstCamera(NULL), QV_RESULT_INVALID_ARGUMENT},
      {"Registry_GotoNextCamera", QvCameraRegistry_GotoNextCamera(NULL), QV_RESULT_INVALID_ARGUMENT},
      {"Registry_GetID", QvCameraRegistry_GetID(NULL, &lWord), QV_RESULT_INVALID_ARGUMENT},
      {"Registry_GetModuleID", QvCameraRegistry_GetModuleID(NULL, &lByte), QV_RESULT_INVALID_ARGUMENT},
      {"Registry_GetSubModuleID", QvCameraRegistry_GetSubModuleID(NULL, &lByte), QV_RESULT_INVALID_ARGUMENT},
      {"Registry_CreateCamera", QvCameraRegistry_CreateCamera(NULL, &lCamera, NULL),
       QV_RESULT_INVALID_ARGUMENT},
      {"Registry_CreateCameraEx", QvCameraRegistry_CreateCameraEx(NULL, "LVDS Camera", &lCamera, NULL),
       QV_RESULT_INVALID_ARGUMENT},
      {"Registry_GetName", QvCameraRegistry_GetName(NULL, lText, sizeof(lText)), QV_RESULT_INVALID_ARGUMENT},
      {"Registry_GetCompanyName", QvCameraRegistry_GetCompanyName(NULL, lText, sizeof(lText)),
       QV_RESULT_INVALID_ARGUMENT},
  };
  size_t i;
  /* The count is taken from the array itself, so a new row is checked without touching the loop. */
  for (i = 0; i < sizeof(kCases) / sizeof(kCases[0]); ++i) {
    /* FlatFail is called directly because CHECK would print the same condition for each row; the
       row's name tells which call gave the wrong value. */
    if (kCases[i].mGot != kCases[i].mWant) FlatFail(aReport, __LINE__, kCases[i].mCall);
  }
  /* Nothing touched through a null handle; destroying one does nothing. */
  CHECK(lWord == 7 && lByte == 7 && lType == 7 && strcmp(lText, "keep") == 0 && lCamera == (void*)1);
  /* These calls return nothing to compare: the test passes them by getting past them. */
  QvGrabber_Destroy(NULL);
  QvCameraInterface_Destroy(NULL);
  QvCameraRegistry_Destroy(NULL);
  /* The two real objects are still owned here, since no refused call may have taken them over. */
  QvImageBuffer_Destroy(lBuffer);
  QvConfig_Destroy(lConfig);
}

/* Works in the order the objects depend on each other: configuration, connection, extension,
   camera, buffer, frame. The device at aAddress must be answering before the call. Failures are
   only recorded, so later steps run even when an earlier one failed; the camera block is the one
   part that is skipped. */
void CameraFlat_Session(CameraFlatReport* aReport, const char* aAddress, const char* aBitmap) {
  /* The brackets and the terminator take 3 of the 32 bytes, which leaves 29 for the address. A
     dotted IPv4 address needs at most 15; a text over 29 characters would lose its closing
     bracket. */
  char lAddress[32];
  void* lConfig = QvConfig_Init();
  void* lGrabber = QvGrabber_Init(0, 0);
  void* lRegistry = QvCameraRegistry_Init();
  /* Stays null unless the creation stores a camera, which is what the test below the creation
     relies on. */
  void* lCamera = NULL;
  void* lExtension = NULL;
  QvImageBuffer* lBuffer = QvImageBuffer_Init();
  PixelTypeID lType = 0;
  snprintf(lAddress, sizeof(lAddress), "[%s]", aAddress);
  CHECK(lConfig != NULL && lGrabber != NULL && lRegistry != NULL && lBuffer != NULL);

  CHECK(QvConfig_AddDevice(lConfig) == QV_RESULT_OK);
  /* The repository functions take the configuration handle directly, as they take the camera
     handle further down. */
  CHECK(QvParameterRepository_SetParameterStringByName(lConfig, "IP Address", lAddress, 0) == QV_RESULT_OK);
  CHECK(QvParameterRepository_SetParameterIntByName(lConfig, "Access Mode", 1, 0) == QV_RESULT_OK);
  /* A live grabber must refuse a missing configuration, and the refusal must leave it usable: the
     connection on the next line is made with the same handle. */
  CHECK(QvGrabber_Connect(lGrabber, NULL, 0) == QV_RESULT_INVALID_ARGUMENT);
  CHECK(QvGrabber_Connect(lGrabber, lConfig, 0) == QV_RESULT_OK);
  CHECK(QvGrabber_IsConnected(lGrabber) == 1);
  CHECK(QvGrabber_GetDevice(lGrabber) != NULL);

  /* The Camera Link module's extension, owned by the grabber. */
  CHECK(QvGrabber_HasExtension(lGrabber, 0) == 1);
  /* The pointer is borrowed, so it is not destroyed here. Both lookups, this one and the one by
     index, must give the very same pointer and not two wrappers of one extension. */
  lExtension = QvGrabber_GetExtension(lGrabber, 0);
  CHECK(lExtension != NULL && lExtension == QvGrabber_GetExtensionByIndex(lGrabber, 0));
  CHECK(QvGrabberExtension_GetGrabber(lExtension) == lGrabber);
  CHECK(QvGrabberExtension_LoadFromGrabber(lExtension) == QV_RESULT_OK);

  /* The grabber is passed at creation, and no call to QvGrabber_LinkTo follows; the link checked
     below has to come from the creation. */
  CHECK(QvCameraRegistry_CreateCameraEx(lRegistry, "Standard CameraLink Camera", &lCamera, lGrabber) ==
        QV_RESULT_OK);
  /* Checked apart from the result code, so that a success which stores no camera is reported too. */
  CHECK(lCamera != NULL);
  /* Without a camera the calls inside would only repeat the failure already recorded. The cleanup
     after the block runs either way. */
  if (lCamera != NULL) {
    /* The link is checked from both ends: the camera names its grabber, and the grabber knows the
       camera. */
    CHECK(QvCameraInterface_GetGrabber(lCamera) == lGrabber);
    CHECK(QvGrabber_IsLinkedTo(lGrabber, lCamera) == 1);
    /* Here the camera is real and only the output is missing, unlike the row in the null-handle
       table where both are null. */
    CHECK(QvCameraInterface_GetLimits(lCamera, NULL) == QV_RESULT_INVALID_ARGUMENT);
    CHECK(QvCameraInterface_SupportsPixelType(lCamera, GRAYSCALE_8, 1) == 1);
    CHECK(QvCameraInterface_GetRGBFilter(lCamera) != NULL);
    /* The camera's window, through the repository functions on the same handle. */
    CHECK(QvParameterRepository_SetParameterIntByID(lCamera, 0, 64, 0) == QV_RESULT_OK);
    /* Identifiers 0 and 1 are the width and height: the 64 and the 32 set here come back as the
       buffer's size X and size Y below. */
    CHECK(QvParameterRepository_SetParameterIntByID(lCamera, 1, 32, 0) == QV_RESULT_OK);
    CHECK(QvParameterRepository_SetParameterIntByID(lCamera, 10, GRAYSCALE_8, 0) == QV_RESULT_OK);
    CHECK(QvCameraInterface_UpdateToCamera(lCamera, 1) == QV_RESULT_OK);
    /* The type starts as 0 and is compared only if the call succeeded, since && stops at the first
       false operand. */
    CHECK(QvCameraInterface_GetEffectivePixelType(lCamera, &lType) == QV_RESULT_OK && lType == GRAYSCALE_8);
    /* The buffer is fresh from its Init and gets its shape here, before the grab: 64 x 32 pixels
       of 8 bits, 2048 bytes in all. */
    CHECK(QvCameraInterface_SetupBuffer(lCamera, lBuffer) == QV_RESULT_OK);
    CHECK(QvImageBuffer_GetSizeX(lBuffer) == 64 && QvImageBuffer_GetSizeY(lBuffer) == 32);
    CHECK(QvGrabber_Grab(lGrabber, 0, lBuffer, 0) == QV_RESULT_OK);
    /* The file stays behind for the caller to inspect; nothing in this function removes it. */
    CHECK(QvImageBuffer_Save(lBuffer, aBitmap, GRAYSCALE_8, 0x100) == QV_RESULT_OK);
    /* The camera goes before the grabber it is linked to, and inside the block because only there
       is it known to exist. */
    QvCameraInterface_Destroy(lCamera);
  }
  CHECK(QvGrabber_Disconnect(lGrabber) == QV_RESULT_OK);
  QvImageBuffer_Destroy(lBuffer);
  QvCameraRegistry_Destroy(lRegistry);
  QvGrabber_Destroy(lGrabber);
  QvConfig_Destroy(lConfig);
}

/* The registry handle carries a cursor that the Find functions move and the Get functions read, so
   the order of the calls below matters. */
void CameraFlat_Registry(CameraFlatReport* aReport) {
  void* lRegistry = QvCameraRegistry_Init();
  /* The identifier holds the module in the upper byte and the submodule in the lower: 11 is 0x0B
     and 200 is 0xC8, which gives 0xBC8. */
  const uint32_t lStandard = QvCameraRegistry_GetCameraID(lRegistry, 11, 200);
  char lName[64];
  /* Larger than the 20 bytes the name needs, so the size passed in, not the array, is what limits
     the copy. */
  char lShort[26];
  uint32_t lID = 0;
  uint8_t lModule = 0, lSub = 0;
  int lMatches = 0;
  QvResult lResult;
  CHECK(lRegistry != NULL);
  CHECK(lStandard == 0xBC8);
  /* A lower bound, so that adding a camera to the registry does not break the test. */
  CHECK(QvCameraRegistry_CountCameras(lRegistry) >= 4);
  CHECK(QvCameraRegistry_CountCamerasByID(lRegistry, lStandard) == 1);
  /* Exactly one, although "LVDS Camera (RS422)" is registered too: the whole name is compared, not
     its beginning. */
  CHECK(QvCameraRegistry_CountCamerasByName(lRegistry, "LVDS Camera") == 1);

  /* A loop over the matches of an identifier ends: the next search goes on after the cursor. */
  for (lResult = QvCameraRegistry_FindCameraByID(lRegistry, 0); lResult == QV_RESULT_OK && lMatches < 100;
       lResult = QvCameraRegistry_FindNextCameraByID(lRegistry, 0))
    ++lMatches;
  /* Tells a proper end from the limit of 100: a search that stood still would leave the loop with
     QV_RESULT_OK. */
  CHECK(lResult == QV_RESULT_NOT_FOUND);
  /* Identifier 0 matches every camera, so the walk must visit as many as the plain count gives. */
  CHECK(lMatches == (int)QvCameraRegistry_CountCameras(lRegistry));
  lMatches = 0;
  /* Starts with FindNext and not with Find. The walk before it ran off the end, so the one match
     is found only if a search after a failed one begins at the front again. */
  for (lResult = QvCameraRegistry_FindNextCameraByName(lRegistry, "LVDS Camera");
       lResult == QV_RESULT_OK && lMatches < 100;
       lResult = QvCameraRegistry_FindNextCameraByName(lRegistry, "LVDS Camera"))
    ++lMatches;
  CHECK(lMatches == 1);

  /* Puts the cursor on module 9, submodule 1, that is 0x901; the Get calls down to the
     short-buffer checks read this camera. */
  CHECK(QvCameraRegistry_FindCameraByID(lRegistry, QvCameraRegistry_GetCameraID(lRegistry, 9, 1)) ==
        QV_RESULT_OK);
  CHECK(QvCameraRegistry_GetID(lRegistry, &lID) == QV_RESULT_OK && lID == 0x901);
  CHECK(QvCameraRegistry_GetModuleID(lRegistry, &lModule) == QV_RESULT_OK && lModule == 9);
  CHECK(QvCameraRegistry_GetSubModuleID(lRegistry, &lSub) == QV_RESULT_OK && lSub == 1);
  CHECK(QvCameraRegistry_GetName(lRegistry, lName, sizeof(lName)) == QV_RESULT_OK);
  CHECK(strcmp(lName, "LVDS Camera (RS422)") == 0);
  CHECK(QvCameraRegistry_GetCompanyName(lRegistry, lName, sizeof(lName)) == QV_RESULT_OK);
  CHECK(strcmp(lName, "Durnex Inc.") == 0);
  /* "LVDS Camera (RS422)" is 19 characters: 19 bytes are too few, 20 are enough. */
  memset(lShort, 'x', sizeof(lShort));
  /* A refused copy must leave the buffer alone, which the 'x' filled in above shows: not even a
     shortened name is written. */
  CHECK(QvCameraRegistry_GetName(lRegistry, lShort, 19) == QV_RESULT_BUFFER_TOO_SMALL);
  CHECK(lShort[0] == 'x');
  /* Size 0 counts as a buffer that is too small, while a null buffer with enough size is an
     invalid argument. */
  CHECK(QvCameraRegistry_GetName(lRegistry, lShort, 0) == QV_RESULT_BUFFER_TOO_SMALL);
  CHECK(QvCameraRegistry_GetName(lRegistry, NULL, 20) == QV_RESULT_INVALID_ARGUMENT);
  CHECK(QvCameraRegistry_GetName(lRegistry, lShort, 20) == QV_RESULT_OK);
  CHECK(strcmp(lShort, "LVDS Camera (RS422)") == 0);
  CHECK(QvCameraRegistry_FindCameraByName(lRegistry, "No Such Camera") == QV_RESULT_NOT_FOUND);
  /* The search that found nothing also left the cursor on no camera, so the name of the earlier
     one is no longer given, although the buffer is large enough. */
  CHECK(QvCameraRegistry_GetName(lRegistry, lName, sizeof(lName)) == QV_RESULT_NOT_FOUND);
  QvCameraRegistry_Destroy(lRegistry);
}
