// The configuration half of qv-compatibility: builds the configuration entry of the device with the
// configuration's older setters and reads it back with its older getters.
#pragma once

#include <string>

class QvConfig;

// Prints one line "<member> <result>" per call; answers how many of them failed.
int CallConfigMembers(QvConfig& aConfig, const std::string& aAddress);
