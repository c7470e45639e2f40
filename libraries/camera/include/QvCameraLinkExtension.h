// QvCameraLinkExtension: the grabber extension of the Camera Link and LVDS modules, the sampling of the
// camera's video signals on one channel, all held in the channel's 32-bit signal register.
#pragma once

#include "QvGrabberExtension.h"

struct QvCameraLinkExtensionInternal;

class QV_EXPORT QvCameraLinkExtension : public QvGrabberExtension {
 public:
  // Parameter identifiers.
  enum : uint32_t {
    SERIAL_SELECT = 0,
    DATA_VALID_ENABLED = 1,
    DATA_VALID_POLARITY = 2,
    LINE_VALID_POLARITY = 3,
    FRAME_VALID_POLARITY = 4,
    LINE_VALID_EDGE_SENSITIVE = 5,
    FRAME_VALID_EDGE_SENSITIVE = 6,
    CLOCK_PRESENT = 7,
    FRAME_VALID_FUNCTION_SELECT = 8,
    LINE_VALID_FUNCTION_SELECT = 9,
    GPIO_OUTPUT_ENABLED = 10,
  };

  QvCameraLinkExtension(QvGrabber& aGrabber, uint16_t aIndex, uint32_t aChannelID, uint8_t aModuleID);
  // A Camera Link extension of channel 0 without a grabber, for reading one with Load; it does not
  // read the description file.
  QvCameraLinkExtension();
  ~QvCameraLinkExtension() override;

  // Without a grabber these four give 23 "Grabber is not connected".
  QvResult LoadFromGrabber() override;
  QvResult SaveToGrabber() const override;
  QvResult Reset() override;
  // LoadFromGrabber and SaveToGrabber against aGrabber; the previous owner (none included) is back
  // afterwards, so aGrabber is not kept: a grabber lent for one exchange may be gone before the next.
  virtual QvResult Load(QvGrabber& aGrabber);
  virtual QvResult Save(QvGrabber& aGrabber) const;

  uint32_t GetRegisterAddress() const;
  bool IsLVDS() const;

 protected:
  QvResult OnParameterGet(uint32_t aIndex, uint32_t aID, const QvString& aName) override;
  QvResult OnParameterSet(uint32_t aIndex, uint32_t aID, const QvString& aName, bool aTestOnly,
                          const QvString& aValueS, int64_t aValueI, double aValueD) override;
  QvResult LoadFromXML_214(QvXMLDocument& aDocument) override;

 private:
  void Build(uint16_t aIndex, uint32_t aChannelID, uint8_t aModuleID);
  // The signal register through the grabber's device; throws what the device recorded.
  uint32_t ReadSignalRegister() const;

  QvCameraLinkExtensionInternal* mInternal;
};
