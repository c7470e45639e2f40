#pragma once
// Short names of the parameter attribute bits, for the parameter tables of the camera and grabber
// classes.

#include <cstdint>

#include "QvParameterRepository.h"

namespace qv_attributes {
constexpr uint32_t RO = QV_PARAMETER_ATTRIBUTE_READ_ONLY;
constexpr uint32_t H = QV_PARAMETER_ATTRIBUTE_HIDDEN;
constexpr uint32_t V = QV_PARAMETER_ATTRIBUTE_VOLATILE;
constexpr uint32_t P = QV_PARAMETER_ATTRIBUTE_PERSISTENT;
constexpr uint32_t A = QV_PARAMETER_ATTRIBUTE_ADVANCED;
constexpr uint32_t A40 = QV_PARAMETER_ATTRIBUTE_40;
}  // namespace qv_attributes
