// The display control's identities, and how a container reaches the control's widget: the control is
// a widget of the dispatch layer, which a container places in one of its own widgets.
#pragma once

#include <qvp/com/base.h>
#include <qvp/com/interfaces.h>

class QWidget;

namespace qvdisp {

inline constexpr qvp::com::GUID LIBID_QVDISPCOMPLib =
    qvp::com::MakeGuid("{A704898B-3559-4BD8-8220-586FF9211FC7}");
inline constexpr qvp::com::IID DIID__DQvDisplay =
    qvp::com::MakeGuid("{723333EA-8569-49B3-B5C0-D7755B1EB124}");
inline constexpr qvp::com::IID DIID__DQvDisplayEvents =
    qvp::com::MakeGuid("{1908AF26-0B8E-4584-9B01-EE0DF607D799}");
inline constexpr qvp::com::CLSID CLSID_QvDisplay =
    qvp::com::MakeGuid("{D7C8E24C-80CC-452D-93B8-4133E6798DE8}");
// The interfaces of other components that the control takes objects of.
inline constexpr qvp::com::IID IID_IQvImageBuffer =
    qvp::com::MakeGuid("{F3A33F5F-D421-4D7F-820C-8AB43473A9AC}");
inline constexpr qvp::com::IID IID_IQvRGBFilter =
    qvp::com::MakeGuid("{83E9BB82-9B32-419B-952E-232EF94099DA}");

// The control's widget. A container that places the control sets it as the widget's parent; its
// parent's dynamic property "UserMode" (bool) is the ambient user mode: true (or absent) at run time,
// false at design time. The container gives its references back before it destroys the parent.
inline constexpr qvp::com::IID IID_IQvControlWidget =
    qvp::com::MakeGuid("{5C3B7A2E-96D1-4F0B-8E2A-1D6C0B9F4E71}");
class IQvControlWidget : public qvp::com::IUnknown {
 public:
  virtual QWidget* Widget() = 0;

 protected:
  ~IQvControlWidget() = default;
};

// The control's verbs, as a container asks them: OLEIVERB_PROPERTIES shows the property page
// (modal, answered IDOK or IDCANCEL), OLEIVERB_PRIMARY and the edit verb activate the control.
inline constexpr qvp::com::IID IID_IQvControlVerbs =
    qvp::com::MakeGuid("{0B7F4C1D-2A65-4E38-9C0F-7E1D5A3B6C92}");
inline constexpr int32_t OLEIVERB_PRIMARY = 0;
inline constexpr int32_t OLEIVERB_PROPERTIES = -7;
class IQvControlVerbs : public qvp::com::IUnknown {
 public:
  virtual qvp::com::HRESULT DoVerb(int32_t aVerb) = 0;

 protected:
  ~IQvControlVerbs() = default;
};

inline constexpr qvp::com::CLSID CLSID_DisplayPropPage =
    qvp::com::MakeGuid("{E25B8877-B948-476F-8B2D-89A284EB0971}");

}  // namespace qvdisp
