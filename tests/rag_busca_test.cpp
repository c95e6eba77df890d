// The hashed embedding, the cosine kernels and the ranking of a local search.
#include <cmath>
#include <limits>
#include <random>

#include "rag/busca.hpp"
#include "rag/vector.hpp"
#include "rag_prueba.hpp"

using namespace zova;

namespace {

using prueba::kServidor;

// Wraps rag_embed and reads its result as a string. The result is dereferenced without a check, so
// callers pass only inputs that rag_embed accepts.
std::string embed(std::string_view texto, std::uint64_t dim) { return rag_embed(texto, dim)->get<std::string>(); }

// Pins the base64 text of two embeddings, then checks the edge cases: case and punctuation,
// dimension 0, empty text, and the 8192 limit.
TEST(Embedding, PublishedExamples) {
    EXPECT_EQ(embed("Hola mundo", 8), "Os0TPwAAAAAAAAAAOs0TPwAAAAAAAAAAAAAAADrNEz8=");
    EXPECT_EQ(embed("abc", 4), "AAAAAAAAAAAAAIC/AAAAAA==");
    // Case and punctuation never reach the tokens, so both spellings must give the same encoded
    // vector.
    EXPECT_EQ(embed("Hola, MUNDO!!", 8), embed("hola mundo", 8));
    // Dimension 0 embeds at 1: one token gives ±1, no token gives 0.
    auto uno = embeber_texto("abc", 0);
    // Dimension 0 must still give one slot rather than an empty vector.
    ASSERT_EQ(uno.size(), 1u);
    // Only the magnitude is checked, because the comment above allows either sign.
    EXPECT_EQ(std::fabs(uno[0]), 1.0f);
    // A text of punctuation alone has no tokens, so its single slot stays 0 instead of being
    // normalised.
    EXPECT_EQ(embeber_texto("¡¿--?!", 0), std::vector<float>{0.0f});
    // An empty text is not an error; it still yields a vector of the requested dimension.
    EXPECT_EQ(embed("", 2), "AAAAAAAAAAA=");
    // One past the limit is refused with a message, not clamped down to 8192.
    EXPECT_EQ(rag_embed("x", 8193).error(), "la dimensión no puede pasar de 8192");
    EXPECT_EQ(embeber_texto("x", 8192).size(), 8192u);
}

TEST(Embedding, TokensTable) {
    struct Caso {
        const char* texto;
        std::vector<std::string> tokens;
    };
    // Letters and digits of any script stay inside a token, including Arabic-Indic digits, Roman
    // numerals and fractions. Underscore joins words, while hyphen, comma and spaces split them.
    // Lowercasing uses the full Unicode mapping, and a text of blanks gives no tokens.
    const Caso casos[] = {
        {"Hola, MUNDO!!", {"hola", "mundo"}},
        {"hola_mundo", {"hola_mundo"}},
        {"hola-mundo", {"hola", "mundo"}},
        {"Canción Ñandú", {"canción", "ñandú"}},
        {"ΟΔΟΣ ΣΑ", {"οδος", "σα"}},  // final sigma only at a token's end
        {"Москва 東京", {"москва", "東京"}},
        {"x٣y Ⅻ ½", {"x٣y", "ⅻ", "½"}},
        {"İ", {"i̇"}},  // full mapping: one letter becomes two code points
        {"  ", {}},
    };
    // Streaming the text into the failure message shows which case broke.
    for (const auto& c : casos) EXPECT_EQ(tokens_de(c.texto), c.tokens) << c.texto;
}

TEST(Embedding, RepeatedWordsAddUp) {
    // "a a": feature a twice and a_a once; the normalised vector has entries 2/√5 and ±1/√5
    // (or 3/√9 when both hash to one slot) — either way it differs from "a".
    auto aa = embeber_texto("a a", 64), a = embeber_texto("a", 64);
    // distintos counts the non-zero slots, and suma builds the squared norm in double so float
    // rounding does not blur the 1e-6 check.
    int distintos = 0;
    double suma = 0;
    for (std::size_t i = 0; i < aa.size(); ++i) {
        distintos += aa[i] != 0.0f;
        suma += double(aa[i]) * aa[i];
    }
    EXPECT_NE(aa, a);
    // There are at most two slots, one for the word and one for the pair, and only one if they
    // hash together.
    EXPECT_LE(distintos, 2);
    // Normalisation leaves unit length whichever way the hashes fall.
    EXPECT_NEAR(suma, 1.0, 1e-6);
    // Picks the entry of largest magnitude, whatever its sign.
    auto max = *std::max_element(aa.begin(), aa.end(), [](float x, float y) { return std::fabs(x) < std::fabs(y); });
    // Counts 2 and 1 give norm √(4+1) = √5, so the largest entry is 2/√5 ≈ 0.894. One shared slot
    // holding 3 normalises to 3/3 = 1.
    EXPECT_NEAR(std::fabs(max), distintos == 1 ? 1.0 : 2.0 / std::sqrt(5.0), 1e-6);
}

TEST(Puntuacion, RoundingAndJsonLayout) {
    struct Caso {
        float score;
        const char* json;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // Scores round to four decimals and non-finite ones become null. 0.12341 rounds to 0.1234,
    // kept as a float, which widens to 0.1234000027179718 in JSON. 0.99996 rounds up to 1.0, and
    // 0.00004 rounds down to 0.0.
    const Caso casos[] = {
        {0.12341f, "0.1234000027179718"},
        {0.5f, "0.5"},
        {0.99996f, "1.0"},
        {0.25f, "0.25"},
        {0.00004f, "0.0"},
        {nan, "null"},
        {inf, "null"},
    };
    for (const auto& c : casos) EXPECT_EQ(json_texto(puntuacion_redondeada(c.score)), c.json) << c.score;
}

// The batched kernel must return exactly the bits of the one-row coseno, for dimensions and row
// counts on both sides of 4 and 16.
TEST(Coseno, KernelMatchesTheSequentialSumBitForBit) {
    // A fixed seed makes every run test the same data.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> mantisa(-1.0f, 1.0f);
    std::uniform_int_distribution<int> exponente(-30, 30);
    // Exponents from −30 to 30 give sums where any change in the order of additions would show in
    // the low bits.
    auto valor = [&] { return std::ldexp(mantisa(rng), exponente(rng)); };
    for (std::size_t dim : {1u, 3u, 4u, 7u, 64u, 259u}) {
        for (std::size_t n : {1u, 15u, 16u, 33u}) {
            std::vector<float> q(dim), filas(n * dim), salida(n);
            for (auto& x : q) x = valor();
            for (auto& x : filas) x = valor();
            // All-zero rows score 0.
            std::fill(filas.begin(), filas.begin() + dim, 0.0f);
            // Row 0 has just been zeroed, so the kernel has to meet a zero norm.
            cosenos_en_filas(q, filas.data(), n, dim, salida.data());
            for (std::size_t i = 0; i < n; ++i) {
                float ref = coseno(q, std::span<const float>(filas.data() + i * dim, dim));
                // memcmp compares bits, so a signed zero or NaN that == would treat loosely still
                // has to match exactly.
                EXPECT_EQ(std::memcmp(&ref, &salida[i], 4), 0) << dim << "x" << n << " row " << i;
            }
            EXPECT_EQ(salida[0], 0.0f);
        }
    }
    // An empty query scores 0 instead of dividing by a zero norm.
    EXPECT_EQ(coseno(std::vector<float>{}, std::vector<float>{1}), 0.0f);
    // Lengths may differ: {1,0} against {2} still scores 1, since the extra zero adds nothing to
    // the dot product or the norms.
    EXPECT_EQ(coseno(std::vector<float>{1, 0}, std::vector<float>{2}), 1.0f);
}

// ---- search ----

class Busqueda : public prueba::RagPrueba {
protected:
    // Each search test starts with a saved lease for esp-00001; without one rag_buscar refuses, as
    // the refusal test shows for esp-00002.
    void SetUp() override {
        RagPrueba::SetUp();
        ASSERT_TRUE(guardar_lease("esp-00001", lease_de("esp-00001")));
    }
    // A failed search records a test failure but returns an empty Json, so the test goes on and
    // reports what follows.
    Json buscar(const std::string& consulta, std::uint64_t k, double min) {
        auto r = rag_buscar(rag, llaves, kServidor, "esp-00001", consulta, k, min);
        EXPECT_TRUE(r) << r.error();
        return r ? *r : Json();
    }
    static std::vector<std::string> ids(const Json& r) {
        std::vector<std::string> v;
        for (const auto& f : r["fragmentos"]) v.push_back(f["chunk_id"].get<std::string>());
        return v;
    }
};

TEST_F(Busqueda, EmptyIndexAnswersNothing) {
    // Even an empty query on an empty index answers with both keys present.
    EXPECT_EQ(json_texto(buscar("", 5, 0)), R"({"fragmentos":[],"total_local":0})");
}

TEST_F(Busqueda, RanksByScoreThenIdAndWritesFragments) {
    auto q = embeber_texto("informe anual", 16);
    std::vector<float> otro(16, 0.0f);
    otro[0] = 1;
    // a9, a10 and c share the query's vector and tie at score 1, while b points elsewhere. Record
    // c is written by hand with no file and pagina_fin -1.
    Json lote = Json::array({
        trozo("a9", q, "d1", "A", "nueve"),
        trozo("a10", q, "d1", "A", "diez"),
        trozo("b", otro, "d2", "A", "otro"),
        {{"id", "c"}, {"vector", vector_b64(q)}, {"ord", 3}, {"pagina_ini", 2}, {"pagina_fin", -1}, {"texto", "c"}},
    });
    ASSERT_TRUE(aplicar("esp-00001", lote, 16));
    // The query differs from the indexed text only in case and punctuation, so it embeds to q.
    auto r = buscar("Informe, ANUAL", 3, 0.05);
    // Ties break by id as plain text, so "a10" sorts before "a9". k = 3 then cuts off b, which
    // scores lower.
    EXPECT_EQ(ids(r), (std::vector<std::string>{"a10", "a9", "c"}));
    // total_local counts every record in the index, not only those returned.
    EXPECT_EQ(r["total_local"], Json(4));
    // A missing file comes out as "" and a negative page as null.
    EXPECT_EQ(json_texto(r["fragmentos"][2]),
              R"({"chunk_id":"c","file":"","ord":3,"pagina_fin":null,"pagina_ini":2,"score":1.0,"text":"c"})");
}

TEST_F(Busqueda, LimitsAndThresholds) {
    Json lote = Json::array();
    // Sixty records, t100 to t159, all with one vector, so only the id order separates them.
    for (int i = 0; i < 60; ++i) lote.push_back(trozo("t" + std::to_string(100 + i), {1, 0, 0, 0}));
    ASSERT_TRUE(aplicar("esp-00001", lote, 4));
    // Punctuation embeds to zeros: every score is 0.
    EXPECT_EQ(ids(buscar("?!", 2, 0)), (std::vector<std::string>{"t100", "t101"}));
    // A threshold above 0 drops every record.
    EXPECT_TRUE(buscar("?!", 2, 0.05)["fragmentos"].empty());
    // k = 0 still returns one fragment.
    EXPECT_EQ(buscar("?!", 0, 0)["fragmentos"].size(), 1u);
    // k is capped at 50, which ends the list at t149.
    EXPECT_EQ(buscar("?!", 500, 0)["fragmentos"].size(), 50u);
    EXPECT_EQ(buscar("?!", 500, 0)["fragmentos"][49]["chunk_id"], Json("t149"));
}

TEST_F(Busqueda, ScoresThatAreNotNumbersRankLast) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    auto q = embeber_texto("hola", 2);
    // Record a has a NaN entry, and c is all zeros, so its cosine is 0.
    ASSERT_TRUE(aplicar("esp-00001", Json::array({trozo("a", {nan, 1}), trozo("b", q), trozo("c", {0, 0})}), 2));
    EXPECT_EQ(ids(buscar("hola", 1, -1)), (std::vector<std::string>{"b"}));
    // Even with room for three and a threshold of −1, the NaN record never appears.
    EXPECT_EQ(ids(buscar("hola", 3, -1)), (std::vector<std::string>{"b", "c"}));
}

TEST_F(Busqueda, FolderScopeFiltersButTotalCountsAll) {
    // The lease now limits search to folder A.
    ASSERT_TRUE(guardar_lease("esp-00001", lease_de("esp-00001", Json::array({"A"}))));
    ASSERT_TRUE(aplicar("esp-00001", Json::array({trozo("a", {1}, "d", "A"), trozo("b", {1}, "d", "B")}), 1));
    auto r = buscar("x", 10, -1);
    // b sits in folder B, so it is filtered out, yet it still counts in total_local.
    EXPECT_EQ(ids(r), (std::vector<std::string>{"a"}));
    EXPECT_EQ(r["total_local"], Json(2));
}

TEST_F(Busqueda, RefusalsComeFromTheLeaseAndTheIndex) {
    EXPECT_EQ(rag_buscar(rag, llaves, kServidor, "esp-00002", "x", 1, 0).error(),
              "sin permiso local para este Espacio");
    ASSERT_TRUE(aplicar("esp-00001", Json::array({trozo("a", {1})}), 1));
    // Once another key is in place, the index sealed under the first one no longer opens.
    poner_llave(9);
    EXPECT_EQ(rag_buscar(rag, llaves, kServidor, "esp-00001", "x", 1, 0).error(),
              "el índice local no abre con esta llave");
}

}  // namespace
