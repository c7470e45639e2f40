// QvGrabberExtension: the base of the grabber-side settings blocks that live in a grabber's device
// (the Camera Link signals of a channel, the video decoders), each a persistent repository owned by
// one grabber, read from and written to the device on request.
#pragma once

#include "QvPersistentRepository.h"

#ifdef __cplusplus

class QvGrabber;
class QvXMLDocument;
struct QvGrabberExtensionInternal;

class QV_EXPORT QvGrabberExtension : public QvPersistentRepository {
 public:
  QvGrabberExtension(QvGrabber& aGrabber, const QvString& aName, uint32_t aID, uint32_t aType);
  ~QvGrabberExtension() override;

  QvResult ApplyChanges() override;
  // Documents before version 2.2 go to LoadFromXML_214, the others to the repository reader.
  QvResult LoadFromXML(QvXMLDocument& aDocument) override;

  virtual uint32_t GetType() const;
  // Asserts that there is one: only the default-built Camera Link extension has none.
  virtual QvGrabber& GetGrabber() const;
  // A null pointer is refused and the owner stays.
  virtual QvResult SetGrabber(QvGrabber* aGrabber);
  // Every writable parameter back to its default, then one SaveToGrabber; a slave changes nothing.
  virtual QvResult Reset();
  virtual QvResult LoadFromGrabber();
  virtual QvResult SaveToGrabber() const;

  // The owner, or null; for derived classes that must refuse to work without one.
  QvGrabber* GetGrabberPointer() const;

 protected:
  // An extension without an owner yet (aGrabber null).
  QvGrabberExtension(QvGrabber* aGrabber, const QvString& aName, uint32_t aID, uint32_t aType);
  virtual QvResult LoadFromXML_214(QvXMLDocument& aDocument);
  virtual QvResult OnApply(void* aPropertyPage);
  // Loads the descriptions of "grabber_extensions.xml" under the extension's type; derived
  // constructors call it once their parameters exist.
  QvResult PostContruct();
  // Replaces the owner without the null check: Load and Save put "no grabber" back this way.
  void RestoreGrabber(QvGrabber* aGrabber);

 private:
  QvGrabberExtensionInternal* mInternal;
};
#endif  // __cplusplus

/* Flat interface: the handle is the extension's parameter-repository address, as the grabber's
   extension functions give it; the extension stays its grabber's. */
QV_FLAT uint32_t QvGrabberExtension_GetType(void* aHandle) QV_NOEXCEPT;
/* Null for a null handle, without asserting. */
QV_FLAT void* QvGrabberExtension_GetGrabber(void* aHandle) QV_NOEXCEPT;
QV_FLAT QvResult QvGrabberExtension_LoadFromGrabber(void* aHandle) QV_NOEXCEPT;
QV_FLAT QvResult QvGrabberExtension_SaveToGrabber(void* aHandle) QV_NOEXCEPT;
