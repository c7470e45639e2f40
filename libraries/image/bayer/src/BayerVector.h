// Which vector paths the Bayer line bodies and replication kernels may take. The bodies pick the best
// the processor offers; tests lower the level to prove that every path gives the same bytes.
#pragma once

#include <qvp/visibility.h>

namespace qv_bayer {

// The best the processor offers: 2 for AVX2, 1 for SSE2, 0 for none.
QV_INTERNAL int BayerVectorLevel();
// The image library's switch (VectorLevel.h) under the names the Bayer kernels use.
// -1 (the default): the best the processor offers; 0: scalar only; 1: at most SSE2; 2: at most AVX2.
QV_INTERNAL void SetBayerVectorLevel(int aLevel);
// The level the bodies use now.
QV_INTERNAL int ActiveBayerVectorLevel();

}  // namespace qv_bayer
