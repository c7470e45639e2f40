// Which vector paths the image library's line kernels may take, for every converter at once: the best
// the processor offers unless lowered, so that the scalar rule can be checked against the vector paths
// on the same machine, or a vector path ruled out in the field.
#pragma once

#include <qvp/visibility.h>

namespace qv_image {

// The best the processor offers: 2 for AVX2, 1 for SSE2, 0 for none.
QV_INTERNAL int VectorLevel();
// -1 (the default): the best the processor offers; 0: scalar only; 1: at most SSE2; 2: at most AVX2.
// The environment variable QV_VECTOR_LEVEL (0, 1 or 2) sets the level a process starts with.
QV_INTERNAL void SetVectorLevel(int aLevel);
// The level the kernels use now: the one set, lowered to what the processor offers.
QV_INTERNAL int ActiveVectorLevel();
// aLevel as a kernel's caller gives it: below 0 the active level, else lowered to what the processor offers.
QV_INTERNAL int ResolveVectorLevel(int aLevel);

}  // namespace qv_image
