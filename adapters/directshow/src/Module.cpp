// The module's class table and its entry points.
#include <qvp/module_path.h>

#include "CorvelDShow.h"
#include "CorvelSource.h"
#include "CorvelSourcePropertyPage.h"
#include "DShowBase.h"

namespace {

// The one table behind object creation, registration and removal, so a class added here takes part
// in all three. Both entries carry the same name and differ by class identifier; only the filter
// has setup data and a merit.
const dsbase::FactoryTemplate kTemplates[] = {
    {.mName = kCorvelSourceFilterName,
     .mClsid = CLSID_CorvelSourceFilter,
     .mCreate = &CorvelSourceFilter::CreateInstance,
     .mHasSetup = true,
     .mMerit = kCorvelSourceFilterMerit},
    {.mName = kCorvelSourceFilterName,
     .mClsid = CLSID_CorvelSourcePropertyPage,
     .mCreate = &CorvelSourcePropertyPage::CreateInstance,
     .mHasSetup = false,
     .mMerit = 0},
};
constexpr int kTemplateCount = int(sizeof(kTemplates) / sizeof(kTemplates[0]));

// Passes the address of a function inside this module, so that the lookup finds this library's
// file and not the program that loaded it.
std::string ThisModule() { return qvp::ModuleFileName(reinterpret_cast<const void*>(&ThisModule)); }

}  // namespace

extern "C" {

__attribute__((visibility("default"))) qvp::com::HRESULT DllGetClassObject(const qvp::com::CLSID& aClsid,
                                                                           const qvp::com::IID& aIid,
                                                                           void** aObject) {
  return dsbase::GetClassObject(kTemplates, kTemplateCount, aClsid, aIid, aObject);
}

// Two things keep the module loaded: a live object, or a host that still exists after the objects
// have gone.
__attribute__((visibility("default"))) qvp::com::HRESULT DllCanUnloadNow() {
  return dsbase::LiveObjects() == 0 && CurrentHost() == nullptr ? qvp::com::S_OK : qvp::com::S_FALSE;
}

// Registers the classes first. If that fails, its error is returned and no category entry is made
// for a filter that could not be created.
__attribute__((visibility("default"))) qvp::com::HRESULT DllRegisterServer() {
  const qvp::com::HRESULT lResult =
      dsbase::RegisterServerClasses(kTemplates, kTemplateCount, ThisModule(), true);
  if (lResult < 0) return lResult;
  // The filter mapper's entry: how applications find the filter among the video inputs.
  return dsbase::RegisterFilterInCategory(dsbase::CLSID_VideoInputDeviceCategory, CLSID_CorvelSourceFilter,
                                          kCorvelSourceFilterName, kCorvelSourceFilterMerit);
}

__attribute__((visibility("default"))) qvp::com::HRESULT DllUnregisterServer() {
  const qvp::com::HRESULT lResult =
      dsbase::RegisterServerClasses(kTemplates, kTemplateCount, ThisModule(), false);
  // The category entry is removed only after the classes. If removing them fails, that entry stays
  // and the caller gets the error.
  if (lResult < 0) return lResult;
  return dsbase::UnregisterFilterInCategory(dsbase::CLSID_VideoInputDeviceCategory, CLSID_CorvelSourceFilter);
}

}  // extern "C"
