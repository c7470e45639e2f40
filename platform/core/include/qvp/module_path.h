// Module file names: which loaded library (or program) holds a given address, the stand-in for a
// module handle's file name.
#pragma once

#include <qvp/visibility.h>

#include <string>

QV_INTERNAL_BEGIN
namespace qvp {

// Full path of the loaded object that holds aAddress (a function or a static object of it); empty
// when the address lies in no loaded object.
std::string ModuleFileName(const void* aAddress);

// aPath up to its last '/', without it ("/a/b/lib.so" gives "/a/b"); empty when it holds no '/'.
std::string ParentFolder(const std::string& aPath);

}  // namespace qvp
QV_INTERNAL_END
