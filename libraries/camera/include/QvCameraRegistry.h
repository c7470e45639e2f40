/* QvCameraRegistry: the process-wide catalogue of camera classes, each under a unique name with its
   company, its camera identifiers and the creator that builds it; registry objects are cursors over
   it. Its flat functions are includable from C. */
#pragma once

#include "QvResult.h"

#ifdef __cplusplus
#include "QvErrorInfo.h"
#include "QvString.h"

class QvCameraInterface;
class QvGrabber;
struct QvCameraRegistryCursor;

// The factory of one camera class: a static object of the library that defines the class. Its
// destructor takes every catalogue entry of the creator with it.
struct QV_EXPORT QvCameraCreator {
  virtual ~QvCameraCreator();
  // A new camera bound to the grabber, or null.
  virtual QvCameraInterface* Create(QvGrabber* aGrabber) = 0;
};

class QV_EXPORT QvCameraRegistry : public QvErrorInterface {
 public:
  // Camera identifiers in insertion order, duplicates allowed; carried between libraries.
  struct QV_EXPORT CameraIDList {
    CameraIDList();
    ~CameraIDList();
    CameraIDList(const CameraIDList&) = delete;
    CameraIDList& operator=(const CameraIDList&) = delete;
    void clear();
    void push_back(uint32_t aID);
    void* mList;
  };

  // The cursor starts invalid; the first registry object of the process loads the camera modules.
  QvCameraRegistry();
  ~QvCameraRegistry() override;
  QvCameraRegistry(const QvCameraRegistry&) = delete;
  QvCameraRegistry& operator=(const QvCameraRegistry&) = delete;

  static uint32_t GetCameraID(uint8_t aModuleID, uint8_t aSubModuleID) {
    return (uint32_t(aModuleID) << 8) | aSubModuleID;
  }

  uint32_t CountCameras() const;
  // 0 counts the entries that really hold identifier 0.
  uint32_t CountCameras(uint32_t aID) const;
  uint32_t CountCameras(const QvString& aName) const;

  QvResult GotoFirstCamera();
  QvResult GotoNextCamera();
  // Identifier 0: the same as GotoFirstCamera (FindNextCamera: GotoNextCamera).
  QvResult FindCamera(uint32_t aID);
  QvResult FindCamera(const QvString& aName);
  QvResult FindNextCamera(uint32_t aID);
  QvResult FindNextCamera(const QvString& aName);

  QvResult GetName(QvString& aName) const;
  QvResult GetCompanyName(QvString& aName) const;
  // The smallest identifier of the entry.
  QvResult GetID(uint32_t& aID) const;
  QvResult GetModuleID(uint8_t& aID) const;
  QvResult GetSubModuleID(uint8_t& aID) const;

  // The "Select Camera" dialog, starting on the cursor's camera; after OK the cursor is on the choice.
  QvResult SelectCamera(void* aParentWindow, uint32_t aID);

  // The caller owns the camera. The grabber is checked before the cursor.
  QvResult CreateCamera(QvCameraInterface** aCamera, QvGrabber* aGrabber) const;
  QvResult CreateCamera(const QvString& aName, QvCameraInterface** aCamera, QvGrabber* aGrabber);

  static QvResult AddCamera(uint32_t aID, const QvString& aName, QvCameraCreator* aCreator);
  static QvResult AddCamera(uint32_t aID, const QvString& aName, const QvString& aCompanyName,
                            QvCameraCreator* aCreator);
  static QvResult AddCamera(const CameraIDList& aIDList, const QvString& aName, QvCameraCreator* aCreator);
  static QvResult AddCamera(const CameraIDList& aIDList, const QvString& aName, const QvString& aCompanyName,
                            QvCameraCreator* aCreator);
  // The form the camera family's models call; they pass -1 as the last argument, which changes nothing.
  static QvResult AddCamera(const CameraIDList& aIDList, const QvString& aName, const QvString& aCompanyName,
                            QvCameraCreator* aCreator, int aReserved);
  // 25 when the creator had no entry.
  static QvResult RemoveCamera(const QvCameraCreator* aCreator);

 private:
  QvCameraRegistryCursor* mInternal;
};

typedef QvCameraRegistry::CameraIDList CameraIDList;
#endif /* __cplusplus */

/* Flat interface. The handle is the registry object made by QvCameraRegistry_Init; camera handles
   are the cameras' parameter-repository addresses and grabber handles the grabbers'. Names are
   narrow zero-terminated texts. A null handle gives QV_RESULT_INVALID_ARGUMENT from the functions
   returning a result, 0 from the others. */
QV_FLAT void* QvCameraRegistry_Init(void) QV_NOEXCEPT;
QV_FLAT void QvCameraRegistry_Destroy(void* aHandle) QV_NOEXCEPT;
QV_FLAT uint32_t QvCameraRegistry_GetCameraID(void* aHandle, uint8_t aModuleID,
                                              uint8_t aSubModuleID) QV_NOEXCEPT;
QV_FLAT QvResult QvCameraRegistry_SelectCamera(void* aHandle, void* aParentWindow, uint32_t aID) QV_NOEXCEPT;
QV_FLAT uint32_t QvCameraRegistry_CountCameras(void* aHandle) QV_NOEXCEPT;
QV_FLAT uint32_t QvCameraRegistry_CountCamerasByID(void* aHandle, uint32_t aID) QV_NOEXCEPT;
QV_FLAT uint32_t QvCameraRegistry_CountCamerasByName(void* aHandle, const char* aName) QV_NOEXCEPT;
QV_FLAT QvResult QvCameraRegistry_FindCameraByID(void* aHandle, uint32_t aID) QV_NOEXCEPT;
QV_FLAT QvResult QvCameraRegistry_FindCameraByName(void* aHandle, const char* aName) QV_NOEXCEPT;
/* With a valid cursor the search goes on after it, so a loop over the matches ends; without one it
   starts at the first entry. */
QV_FLAT QvResult QvCameraRegistry_FindNextCameraByID(void* aHandle, uint32_t aID) QV_NOEXCEPT;
QV_FLAT QvResult QvCameraRegistry_FindNextCameraByName(void* aHandle, const char* aName) QV_NOEXCEPT;
QV_FLAT QvResult QvCameraRegistry_GotoFirstCamera(void* aHandle) QV_NOEXCEPT;
QV_FLAT QvResult QvCameraRegistry_GotoNextCamera(void* aHandle) QV_NOEXCEPT;
QV_FLAT QvResult QvCameraRegistry_GetID(void* aHandle, uint32_t* aID) QV_NOEXCEPT;
QV_FLAT QvResult QvCameraRegistry_GetModuleID(void* aHandle, uint8_t* aID) QV_NOEXCEPT;
QV_FLAT QvResult QvCameraRegistry_GetSubModuleID(void* aHandle, uint8_t* aID) QV_NOEXCEPT;
QV_FLAT QvResult QvCameraRegistry_CreateCamera(void* aHandle, void** aCamera, void* aGrabber) QV_NOEXCEPT;
QV_FLAT QvResult QvCameraRegistry_CreateCameraEx(void* aHandle, const char* aName, void** aCamera,
                                                 void* aGrabber) QV_NOEXCEPT;
/* The text with its terminating zero; 4 when it does not fit, the buffer untouched. */
QV_FLAT QvResult QvCameraRegistry_GetName(void* aHandle, char* aBuffer, uint32_t aSize) QV_NOEXCEPT;
QV_FLAT QvResult QvCameraRegistry_GetCompanyName(void* aHandle, char* aBuffer, uint32_t aSize) QV_NOEXCEPT;
