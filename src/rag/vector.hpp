#pragma once
// Cosine similarity of single-precision vectors, summed in double precision entry by entry.
//
// Scores must equal the gateway's bit for bit, so every record's sums run sequentially in index
// order; speed comes from computing several records at once, never from reordering one sum.
#include <cstddef>
#include <span>

namespace zova {

// Sequential double-precision sum of x·x.
double suma_cuadrados(std::span<const float> x);

// Over the shorter length: (a·b) / (√(a·a) × √(b·b)) in double, then single precision; 0 when
// either vector is all zeros or empty.
float coseno(std::span<const float> a, std::span<const float> b);

// Cosine of `q` (length `dim`) against `n` records stored one after another in `filas`
// (record i at filas[i * dim]); `salida` receives n scores, each identical to `coseno`.
void cosenos_en_filas(std::span<const float> q, const float* filas, std::size_t n, std::size_t dim, float* salida);

}  // namespace zova
