// Which names a kit library exports. The kit is compiled with hidden visibility: a shared library
// exports only what is marked, so that its helpers, file-local code, template instantiations and the
// inline code of the libraries it uses stay its own.
//   QV_EXPORT    the public interface: classes and functions of the installed headers a user calls.
//   QV_INTERNAL  classes and functions that the kit's other libraries, modules and test programs reach
//                in a library, outside its public interface: exported so that they link, with no
//                promise to a user (they change or go without notice).
//   QV_INTERNAL_BEGIN / QV_INTERNAL_END  the same for every declaration between them: the platform
//                layer's headers, which the kit's libraries all build on.
#pragma once

#define QV_EXPORT __attribute__((visibility("default")))
#define QV_INTERNAL __attribute__((visibility("default")))
#define QV_INTERNAL_BEGIN _Pragma("GCC visibility push(default)")
#define QV_INTERNAL_END _Pragma("GCC visibility pop")
