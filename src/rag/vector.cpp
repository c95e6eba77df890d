#include "rag/vector.hpp"

#include <cmath>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace zova {

namespace {

float puntuar(double ab, double aa, double bb) {
    if (aa == 0.0 || bb == 0.0) return 0.0f;
    return static_cast<float>(ab / (std::sqrt(aa) * std::sqrt(bb)));
}

// One record, the reference order: products widened to double (exact), summed left to right.
void productos_fila(const float* q, const float* b, std::size_t dim, double& ab, double& bb) {
    double s_ab = 0.0, s_bb = 0.0;
    for (std::size_t j = 0; j < dim; ++j) {
        double x = b[j];
        s_ab += static_cast<double>(q[j]) * x;
        s_bb += x * x;
    }
    ab = s_ab;
    bb = s_bb;
}

#if defined(__x86_64__)
constexpr std::size_t kBloque = 16;

// Sixteen records at once: each 4×4 tile of (record, entry) is transposed so that one register holds
// one entry of four records; every lane then adds its own record's terms in entry order, exactly
// as the scalar loop does. Eight independent chains (ab and bb for four groups) hide add latency.
__attribute__((target("avx2"))) void bloque_avx2(const float* q, const float* filas, std::size_t dim, double* ab,
                                                 double* bb) {
    __m256d acc_ab[4], acc_bb[4];
    for (int g = 0; g < 4; ++g) acc_ab[g] = acc_bb[g] = _mm256_setzero_pd();
    std::size_t j = 0;
    for (; j + 4 <= dim; j += 4) {
        __m256d qj[4];
        for (int t = 0; t < 4; ++t) qj[t] = _mm256_set1_pd(static_cast<double>(q[j + t]));
        for (int g = 0; g < 4; ++g) {
            const float* base = filas + (4 * g) * dim + j;
            __m128 r0 = _mm_loadu_ps(base);
            __m128 r1 = _mm_loadu_ps(base + dim);
            __m128 r2 = _mm_loadu_ps(base + 2 * dim);
            __m128 r3 = _mm_loadu_ps(base + 3 * dim);
            _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
            const __m128 col[4] = {r0, r1, r2, r3};
            for (int t = 0; t < 4; ++t) {
                __m256d x = _mm256_cvtps_pd(col[t]);
                acc_ab[g] = _mm256_add_pd(acc_ab[g], _mm256_mul_pd(x, qj[t]));
                acc_bb[g] = _mm256_add_pd(acc_bb[g], _mm256_mul_pd(x, x));
            }
        }
    }
    for (int g = 0; g < 4; ++g) {
        _mm256_storeu_pd(ab + 4 * g, acc_ab[g]);
        _mm256_storeu_pd(bb + 4 * g, acc_bb[g]);
    }
    // The last entries continue each record's chain in the same order.
    for (; j < dim; ++j) {
        double qd = q[j];
        for (std::size_t r = 0; r < kBloque; ++r) {
            double x = filas[r * dim + j];
            ab[r] += qd * x;
            bb[r] += x * x;
        }
    }
}

bool hay_avx2() {
    static const bool si = __builtin_cpu_supports("avx2");
    return si;
}
#endif

}  // namespace

double suma_cuadrados(std::span<const float> x) {
    double s = 0.0;
    for (float v : x) s += static_cast<double>(v) * static_cast<double>(v);
    return s;
}

float coseno(std::span<const float> a, std::span<const float> b) {
    std::size_t n = a.size() < b.size() ? a.size() : b.size();
    if (n == 0) return 0.0f;
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
        double x = a[j], y = b[j];
        ab += x * y;
        aa += x * x;
        bb += y * y;
    }
    return puntuar(ab, aa, bb);
}

void cosenos_en_filas(std::span<const float> q, const float* filas, std::size_t n, std::size_t dim, float* salida) {
    if (dim == 0 || q.size() < dim) {
        for (std::size_t i = 0; i < n; ++i) salida[i] = 0.0f;
        return;
    }
    const double aa = suma_cuadrados(q.first(dim));
    std::size_t i = 0;
#if defined(__x86_64__)
    if (hay_avx2()) {
        double ab[kBloque], bb[kBloque];
        for (; i + kBloque <= n; i += kBloque) {
            bloque_avx2(q.data(), filas + i * dim, dim, ab, bb);
            for (std::size_t r = 0; r < kBloque; ++r) salida[i + r] = puntuar(ab[r], aa, bb[r]);
        }
    }
#endif
    for (; i < n; ++i) {
        double ab, bb;
        productos_fila(q.data(), filas + i * dim, dim, ab, bb);
        salida[i] = puntuar(ab, aa, bb);
    }
}

}  // namespace zova
