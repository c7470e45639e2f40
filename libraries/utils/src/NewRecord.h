// The private records of the kit's classes: tagged allocations whose failure throws, as a
// constructor cannot go on without its record.
#pragma once

#include <new>

#include "QvObject.h"

template <class Record>
Record* NewRecord() {
  Record* lRecord = QV_NEW Record();
  if (lRecord == nullptr) throw std::bad_alloc();
  return lRecord;
}
