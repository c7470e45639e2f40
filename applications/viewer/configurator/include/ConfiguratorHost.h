// ConfiguratorHost: what the configurator needs of the application that runs it: the current camera,
// the grabber, the display's sub-displays, the image buffers and display settings, the changed mark,
// the profile's integers and the configurator page. One host per process, installed before any
// configurator object exists (the application, or a test or demo of its own).
#pragma once

#include <cstdint>

#include "QvTypes.h"

class QvCameraInterface;
class QvChannel;
class QvExternalProgramPage;
class QvGrabber;
class QvImageBuffer;
class QvRGBFilter;

class QV_EXPORT ConfiguratorHost {
 public:
  virtual ~ConfiguratorHost();

  // The process's host; null before one is installed. Install(nullptr) removes it.
  static ConfiguratorHost* Get();
  static void Install(ConfiguratorHost* aHost);

  // The current camera object, null while there is none; the configurator never keeps it.
  virtual QvCameraInterface* GetCamera() const = 0;
  // The application's grabber, whose device is the device of every configurator operation.
  virtual QvGrabber& GetHostGrabber() const = 0;

  // The display window: sub-display i shows channel i.
  virtual bool IsDisplaying(unsigned short aSub) const = 0;
  virtual QvResult StopDisplaying(unsigned short aSub) = 0;
  virtual QvResult StartDisplaying(QvImageBuffer& aBuffer, unsigned short aSub, unsigned long aFlags) = 0;
  virtual QvResult SetRGBFilter(unsigned short aSub, const QvRGBFilter& aFilter) = 0;

  // The application's image buffer of a channel (made on first use).
  virtual QvImageBuffer& GetImageBuffer(const QvChannel& aChannel) = 0;
  // The colour-adjustment filter, null without one.
  virtual QvRGBFilter* GetRGBFilter() const = 0;
  // The converter flags the display uses for the current camera.
  virtual uint32_t GetDisplayFlags() const = 0;

  // The camera configuration differs from what was saved or loaded.
  virtual void SetConfigurationChanged(bool aChanged) = 0;
  virtual bool IsConfigurationChanged() const = 0;

  // The application profile's integers.
  virtual uint32_t GetProfileInteger(const char* aSection, const char* aEntry, int aDefault) const = 0;
  virtual bool WriteProfileInteger(const char* aSection, const char* aEntry, int aValue) = 0;

  // The configurator page of the main window, null while there is none.
  virtual QvExternalProgramPage* GetConfiguratorPage() const = 0;

  // Opens the application's manual at the topic of a help context number (a page's or a panel's);
  // a host without a manual only traces the request.
  virtual void ShowHelpTopic(uint32_t aContext);
  // The installed host's ShowHelpTopic; without a host the request is traced.
  static void ShowHelp(uint32_t aContext);
};
