// Short names of the control kinds, for the control tables of the configurator's windows.
#pragma once

#include <qvp/ui/controls.h>

namespace control_kind {
constexpr qvp::ui::ControlKind kLabel = qvp::ui::ControlKind::kLabel;
constexpr qvp::ui::ControlKind kCheck = qvp::ui::ControlKind::kCheck;
constexpr qvp::ui::ControlKind kRadio = qvp::ui::ControlKind::kRadio;
constexpr qvp::ui::ControlKind kButton = qvp::ui::ControlKind::kButton;
constexpr qvp::ui::ControlKind kGroup = qvp::ui::ControlKind::kGroup;
constexpr qvp::ui::ControlKind kEdit = qvp::ui::ControlKind::kEdit;
}  // namespace control_kind
