// The error record (also the exception object inside the libraries) and the per-object error holder.
#pragma once

#include <cstddef>

#include "QvObject.h"
#include "QvResult.h"

// A plain record: copied by value, holds no pointers. Texts are cut to 255 characters.
struct QV_EXPORT QvErrorInfo {
  char mMessage[256];
  uint32_t mResult;
  char mSourceFile[256];
  uint32_t mLine;
  uint32_t mOSError;

  QvErrorInfo();
  QvErrorInfo(const char* aMessage, QvResult aResult, const char* aSourceFile, uint32_t aLine,
              uint32_t aOSError);
};
static_assert(sizeof(QvErrorInfo) == 524);
static_assert(offsetof(QvErrorInfo, mResult) == 256);
static_assert(offsetof(QvErrorInfo, mSourceFile) == 260);
static_assert(offsetof(QvErrorInfo, mLine) == 516);
static_assert(offsetof(QvErrorInfo, mOSError) == 520);

// Base of every polymorphic object of the kit: keeps the record of its last failure. The recording
// operations are const so that a const object can still record how an operation failed.
class QV_EXPORT QvErrorInterface : public QvObject {
 public:
  QvErrorInterface();
  QvErrorInterface(const QvErrorInterface& aOther);
  QvErrorInterface& operator=(const QvErrorInterface& aOther);

  // Keep these six first, in this order, in every derived class.
  virtual ~QvErrorInterface();
  virtual QvResult SetErrorInfo(const QvErrorInfo& aInfo) const;
  virtual QvResult SetErrorInfo(const QvErrorInterface& aOther) const;
  virtual QvResult SetErrorInfo(const char* aMessage, QvResult aResult, const char* aSourceFile,
                                uint32_t aLine, uint32_t aOSError) const;
  virtual QvResult GetErrorInfo(QvErrorInfo* aInfo) const;
  virtual QvResult ClearErrorInfo() const;

 private:
  QvErrorInfo* mErrorInfo;
};

// Throws a failure from inside a library; the public operation catches and records it.
#define QV_THROW(aMessage, aResult) throw QvErrorInfo((aMessage), (aResult), __FILE__, __LINE__, 0)
#define QV_THROW_OS(aMessage, aResult, aOSError) \
  throw QvErrorInfo((aMessage), (aResult), __FILE__, __LINE__, (aOSError))
// Records a failure in an object and returns its code: `return QV_FAIL(this, "text", code);`.
#define QV_FAIL(aObject, aMessage, aResult) (aObject)->SetErrorInfo((aMessage), (aResult), __FILE__, __LINE__, 0)

// Runs the body of a public operation: a thrown QvErrorInfo is recorded in the object and its code
// returned; anything else becomes QV_RESULT_UNEXPECTED_EXCEPTION.
template <class Body>
QvResult QvGuard(const QvErrorInterface* aObject, Body&& aBody) noexcept {
  try {
    return aBody();
  } catch (const QvErrorInfo& lError) {
    return aObject->SetErrorInfo(lError);
  } catch (...) {
    return aObject->SetErrorInfo("Unexpected exception", QV_RESULT_UNEXPECTED_EXCEPTION, __FILE__, __LINE__, 0);
  }
}

// Runs the body of a flat function: nothing escapes; any exception gives aOnException.
template <class R, class Body>
R QvFlatGuard(R aOnException, Body&& aBody) noexcept {
  try {
    return aBody();
  } catch (...) {
    return aOnException;
  }
}

QV_FLAT QvErrorInterface* QvErrorInterface_Init() noexcept;
QV_FLAT void QvErrorInterface_Destroy(QvErrorInterface* aHandle) noexcept;
QV_FLAT QvResult QvErrorInterface_SetErrorInfo(QvErrorInterface* aHandle, const char* aMessage,
                                               QvResult aResult, const char* aSourceFile, uint32_t aLine,
                                               uint32_t aOSError) noexcept;
QV_FLAT QvResult QvErrorInterface_SetErrorInfo2(QvErrorInterface* aHandle, const QvErrorInterface* aOther) noexcept;
QV_FLAT QvResult QvErrorInterface_SetErrorInfo3(QvErrorInterface* aHandle, QvErrorInfo aInfo) noexcept;
QV_FLAT QvResult QvErrorInterface_GetErrorInfo(QvErrorInterface* aHandle, QvErrorInfo* aInfo) noexcept;
QV_FLAT QvResult QvErrorInterface_ClearErrorInfo(QvErrorInterface* aHandle) noexcept;
QV_FLAT QvErrorInfo* QvErrorInfo_Init(QvErrorInfo* aInfo) noexcept;
QV_FLAT QvErrorInfo* QvErrorInfo_InitEx(QvErrorInfo* aInfo, const char* aMessage, QvResult aResult,
                                        const char* aSourceFile, uint32_t aLine, uint32_t aOSError) noexcept;
