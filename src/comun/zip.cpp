#include "comun/zip.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include <zlib.h>

namespace zova {

namespace {

constexpr std::uint32_t kFirmaLocal = 0x04034b50;
constexpr std::uint32_t kFirmaCentral = 0x02014b50;
constexpr std::uint32_t kFirmaFin = 0x06054b50;
constexpr std::uint16_t kFechaDos = 0x0021;  // 1980-01-01
constexpr std::uint16_t kHoraDos = 0x0000;
constexpr std::uint32_t kAtributosExternos = 0x81A40000;  // regular file, 0644
constexpr std::uint16_t kVersionHecha = (3 << 8) | 20;    // Unix, spec 2.0
constexpr std::uint16_t kVersionNecesaria = 20;
constexpr std::uint16_t kBitUtf8 = 1 << 11;
constexpr std::uint64_t kMaximo32 = 0xFFFFFFFFull;

void poner16(std::string& o, std::uint16_t v) {
    o += char(v & 0xFF);
    o += char(v >> 8);
}
void poner32(std::string& o, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) o += char((v >> (8 * i)) & 0xFF);
}
std::uint16_t leer16(std::string_view b, size_t p) {
    return std::uint16_t(std::uint8_t(b[p]) | (std::uint8_t(b[p + 1]) << 8));
}
std::uint32_t leer32(std::string_view b, size_t p) {
    return std::uint32_t(std::uint8_t(b[p])) | (std::uint32_t(std::uint8_t(b[p + 1])) << 8) |
           (std::uint32_t(std::uint8_t(b[p + 2])) << 16) | (std::uint32_t(std::uint8_t(b[p + 3])) << 24);
}

std::uint32_t crc32_de(std::string_view d) {
    uLong c = crc32(0L, Z_NULL, 0);
    // zlib takes uInt lengths; feed large buffers in slices.
    size_t p = 0;
    while (p < d.size()) {
        uInt n = uInt(std::min<size_t>(d.size() - p, 1u << 30));
        c = crc32(c, reinterpret_cast<const Bytef*>(d.data() + p), n);
        p += n;
    }
    return std::uint32_t(c);
}

bool nombre_no_ascii(std::string_view n) {
    return std::any_of(n.begin(), n.end(), [](char c) { return std::uint8_t(c) > 0x7F; });
}

std::string megas(std::uint64_t b) { return std::to_string(b >> 20) + " MB"; }

// Entries larger than this are compressed in pieces of this size on other cores, each piece a
// deflate stream of its own primed with the 32 KiB of input before it and ended by a sync flush
// (the last one by the end of the stream), as pigz does: one valid deflate stream whose bytes depend
// only on the input, never on the number of cores or their timing. An entry up to this size is one
// plain stream, as before pieces existed.
constexpr std::size_t kPieza = 128 * 1024;
constexpr std::size_t kDiccionario = 32 * 1024;

struct Pieza {
    std::string entrada;
    std::string diccionario;
    bool ultima = false;
    std::string salida;
    bool lista = false;
    bool fallo = false;
};

bool comprimir_pieza(z_stream& z, Pieza& p) {
    if (deflateReset(&z) != Z_OK) return false;
    if (!p.diccionario.empty() && deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(p.diccionario.data()),
                                                       uInt(p.diccionario.size())) != Z_OK)
        return false;
    z.next_in = reinterpret_cast<Bytef*>(p.entrada.data());
    z.avail_in = uInt(p.entrada.size());
    const int modo = p.ultima ? Z_FINISH : Z_SYNC_FLUSH;
    std::size_t usado = 0;
    // Room for text that compresses well, grown for what does not: only what is written is touched.
    std::size_t sitio = p.entrada.size() / 4 + 1024;
    while (true) {
        p.salida.resize(usado + sitio);
        z.next_out = reinterpret_cast<Bytef*>(p.salida.data() + usado);
        z.avail_out = uInt(sitio);
        const int r = deflate(&z, modo);
        usado += sitio - z.avail_out;
        if (r == Z_STREAM_ERROR) return false;
        if (p.ultima ? r == Z_STREAM_END : z.avail_in == 0 && z.avail_out != 0) break;
        sitio = 65536;
    }
    p.salida.resize(usado);
    std::string().swap(p.entrada);
    std::string().swap(p.diccionario);
    return true;
}

// Threads that compress pieces as they are sent; each keeps a deflate stream of its own.
class Compresores {
public:
    explicit Compresores(std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) hilos_.emplace_back([this] { trabajar(); });
    }
    ~Compresores() {
        {
            std::lock_guard<std::mutex> l(m_);
            fin_ = true;
        }
        cv_.notify_all();
        for (auto& h : hilos_) h.join();
    }
    Compresores(const Compresores&) = delete;
    Compresores& operator=(const Compresores&) = delete;

    std::size_t cuantos() const { return hilos_.size(); }
    void enviar(std::shared_ptr<Pieza> p) {
        {
            std::lock_guard<std::mutex> l(m_);
            cola_.push_back(std::move(p));
        }
        cv_.notify_one();
    }
    void esperar(const Pieza& p) {
        std::unique_lock<std::mutex> l(m_);
        hecha_.wait(l, [&] { return p.lista; });
    }

private:
    void trabajar() {
        z_stream z{};
        const bool listo = deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
        while (true) {
            std::shared_ptr<Pieza> p;
            {
                std::unique_lock<std::mutex> l(m_);
                cv_.wait(l, [&] { return fin_ || !cola_.empty(); });
                if (cola_.empty()) break;
                p = std::move(cola_.front());
                cola_.pop_front();
            }
            bool bien = false;
            try {
                bien = listo && comprimir_pieza(z, *p);
            } catch (...) {}
            {
                std::lock_guard<std::mutex> l(m_);
                p->fallo = !bien;
                p->lista = true;
            }
            hecha_.notify_all();
        }
        if (listo) deflateEnd(&z);
    }

    std::vector<std::thread> hilos_;
    std::mutex m_;
    std::condition_variable cv_, hecha_;
    std::deque<std::shared_ptr<Pieza>> cola_;
    bool fin_ = false;
};

}  // namespace

std::uint32_t zip_crc32(std::string_view datos) { return crc32_de(datos); }

// Each entry's compressed bytes go straight after its local header, whose CRC and sizes are filled
// in when the entry is closed. Small entries use one deflate stream reset between them; a large one
// goes out in pieces (kPieza).
struct EscritorZip::Estado {
    z_stream z{};
    bool listo = false;
    bool fallido = false;
    std::string out;
    std::string central;
    std::set<std::string, std::less<>> vistos;
    std::size_t entradas = 0;

    bool abierta = false;
    std::string nombre;
    std::uint16_t flags = 0;
    std::uint64_t desplazamiento = 0;
    std::uint64_t inicio_datos = 0;
    std::uint64_t tamano = 0;
    uLong crc = 0;

    std::string pendiente;  // input of the open entry not yet compressed, at most kPieza
    std::string previo;     // the kDiccionario bytes of input before `pendiente`
    std::size_t piezas = 0;
    std::deque<std::shared_ptr<Pieza>> en_vuelo;
    std::unique_ptr<Compresores> compresores;

    Estado() { listo = deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK; }
    ~Estado() {
        compresores.reset();
        if (listo) deflateEnd(&z);
    }

    Hecho fallar(std::string texto) {
        fallido = true;
        return falla(std::move(texto));
    }

    std::string demasiado_grande() const { return "la parte «" + nombre + "» es demasiado grande para el paquete"; }

    // Feeds `datos` to the plain stream; with Z_FINISH, the stream ends. Room for the output is made
    // in `out` a bounded step at a time; a part that fits one step (the deflate bound of a small
    // part) is compressed in a single call.
    Hecho desinflar(std::string_view datos, int modo) {
        constexpr std::size_t kPaso = 256 * 1024;
        std::size_t p = 0;
        while (true) {
            const auto n = uInt(std::min<std::size_t>(datos.size() - p, 1u << 30));
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(datos.data() + p));
            z.avail_in = n;
            p += n;
            const int m = p == datos.size() ? modo : Z_NO_FLUSH;
            while (true) {
                const std::size_t usado = out.size();
                const std::size_t sitio = std::max<std::size_t>(std::min<std::size_t>(deflateBound(&z, n), kPaso), 64);
                out.resize(usado + sitio);
                z.next_out = reinterpret_cast<Bytef*>(out.data() + usado);
                z.avail_out = uInt(sitio);
                const int r = deflate(&z, m);
                out.resize(usado + sitio - z.avail_out);
                if (r == Z_STREAM_ERROR) return fallar("la compresión de una parte falló");
                if (m == Z_FINISH ? r == Z_STREAM_END : z.avail_out != 0) break;
            }
            if (p == datos.size()) return hecho();
        }
    }

    // The oldest piece in flight, once compressed, appended to the output.
    Hecho recoger() {
        std::shared_ptr<Pieza> p = std::move(en_vuelo.front());
        en_vuelo.pop_front();
        compresores->esperar(*p);
        if (p->fallo) return fallar("la compresión de una parte falló");
        out += p->salida;
        return hecho();
    }

    // `pendiente` sent as the next piece, with at most two per thread in flight.
    Hecho despachar(bool ultima) {
        if (!compresores) {
            const std::size_t nucleos = std::thread::hardware_concurrency();
            compresores = std::make_unique<Compresores>(std::clamp<std::size_t>(nucleos > 1 ? nucleos - 1 : 1, 1, 3));
        }
        auto p = std::make_shared<Pieza>();
        p->diccionario = previo;
        p->ultima = ultima;
        previo.assign(pendiente, pendiente.size() - std::min(pendiente.size(), kDiccionario));
        p->entrada = std::move(pendiente);
        pendiente = std::string();
        ++piezas;
        compresores->enviar(p);
        en_vuelo.push_back(std::move(p));
        while (en_vuelo.size() > 2 * compresores->cuantos())
            if (auto h = recoger(); !h) return h;
        return hecho();
    }

    // Input of the open entry, cut into pieces once it outgrows one.
    Hecho alimentar(std::string_view trozo) {
        while (!trozo.empty()) {
            // A full piece waits until more input shows it is not the last.
            if (pendiente.size() == kPieza)
                if (auto h = despachar(false); !h) return h;
            if (pendiente.capacity() < kPieza) pendiente.reserve(kPieza);
            const std::size_t n = std::min(trozo.size(), kPieza - pendiente.size());
            pendiente.append(trozo.substr(0, n));
            trozo.remove_prefix(n);
        }
        return hecho();
    }

    // The end of the open entry's input: the plain stream finished, or the last piece sent and
    // every piece collected.
    Hecho terminar_datos() {
        if (piezas == 0) {
            auto h = desinflar(pendiente, Z_FINISH);
            pendiente.clear();
            return h;
        }
        if (auto h = despachar(true); !h) return h;
        while (!en_vuelo.empty())
            if (auto h = recoger(); !h) return h;
        return hecho();
    }

    // The entry's stream has ended: its local header completed and its directory record added.
    Hecho cerrar_entrada() {
        abierta = false;
        const std::uint64_t comprimido = out.size() - inicio_datos;
        if (comprimido >= kMaximo32 || desplazamiento >= kMaximo32) return fallar(demasiado_grande());
        std::string cabecera;
        poner32(cabecera, std::uint32_t(crc));
        poner32(cabecera, std::uint32_t(comprimido));
        poner32(cabecera, std::uint32_t(tamano));
        out.replace(desplazamiento + 14, cabecera.size(), cabecera);

        std::string& c = central;
        poner32(c, kFirmaCentral);
        poner16(c, kVersionHecha);
        poner16(c, kVersionNecesaria);
        poner16(c, flags);
        poner16(c, 8);
        poner16(c, kHoraDos);
        poner16(c, kFechaDos);
        c += cabecera;
        poner16(c, std::uint16_t(nombre.size()));
        poner16(c, 0);  // extra
        poner16(c, 0);  // comment
        poner16(c, 0);  // disk
        poner16(c, 0);  // internal attributes
        poner32(c, kAtributosExternos);
        poner32(c, std::uint32_t(desplazamiento));
        c += nombre;
        ++entradas;
        return hecho();
    }
};

EscritorZip::EscritorZip(std::size_t reserva) : e_(std::make_unique<Estado>()) { e_->out.reserve(reserva); }
EscritorZip::~EscritorZip() = default;

Hecho EscritorZip::abrir(std::string_view nombre) {
    Estado& e = *e_;
    if (e.fallido || e.abierta) return e.fallar("el paquete no se pudo escribir");
    if (!e.listo || deflateReset(&e.z) != Z_OK) return e.fallar("no se pudo iniciar la compresión");
    e.nombre.assign(nombre);
    if (!e.vistos.emplace(nombre).second) return e.fallar("entrada repetida en el paquete: " + e.nombre);
    if (nombre.size() > 0xFFFF || e.out.size() >= kMaximo32) return e.fallar(e.demasiado_grande());
    e.abierta = true;
    e.flags = nombre_no_ascii(nombre) ? kBitUtf8 : 0;
    e.desplazamiento = e.out.size();
    e.tamano = 0;
    e.crc = crc32(0L, Z_NULL, 0);
    e.pendiente.clear();
    e.previo.clear();
    e.piezas = 0;
    poner32(e.out, kFirmaLocal);
    poner16(e.out, kVersionNecesaria);
    poner16(e.out, e.flags);
    poner16(e.out, 8);
    poner16(e.out, kHoraDos);
    poner16(e.out, kFechaDos);
    poner32(e.out, 0);  // CRC, compressed and plain sizes: filled in on closing
    poner32(e.out, 0);
    poner32(e.out, 0);
    poner16(e.out, std::uint16_t(nombre.size()));
    poner16(e.out, 0);
    e.out += nombre;
    e.inicio_datos = e.out.size();
    return hecho();
}

Hecho EscritorZip::escribir(std::string_view trozo, std::uint32_t crc) {
    Estado& e = *e_;
    if (e.fallido || !e.abierta) return e.fallar("el paquete no se pudo escribir");
    e.tamano += trozo.size();
    if (e.tamano >= kMaximo32) return e.fallar(e.demasiado_grande());
    e.crc = crc32_combine(e.crc, crc, z_off_t(trozo.size()));
    return e.alimentar(trozo);
}

Hecho EscritorZip::escribir(std::string_view trozo) { return escribir(trozo, crc32_de(trozo)); }

Hecho EscritorZip::cerrar() {
    Estado& e = *e_;
    if (e.fallido || !e.abierta) return e.fallar("el paquete no se pudo escribir");
    if (auto h = e.terminar_datos(); !h) return h;
    return e.cerrar_entrada();
}

Hecho EscritorZip::anadir(std::string_view nombre, std::string_view datos) {
    if (auto h = abrir(nombre); !h) return h;
    if (datos.size() >= kMaximo32) return e_->fallar(e_->demasiado_grande());
    Estado& e = *e_;
    e.tamano = datos.size();
    if (datos.size() <= kPieza) {
        e.crc = crc32_de(datos);
        if (auto h = e.desinflar(datos, Z_FINISH); !h) return h;
        return e.cerrar_entrada();
    }
    // A large part is checksummed on one more core while its pieces are compressed.
    std::uint32_t crc = 0;
    std::thread hilo_crc([&crc, datos] { crc = crc32_de(datos); });
    auto h = e.alimentar(datos);
    if (h) h = e.terminar_datos();
    hilo_crc.join();
    if (!h) return h;
    e.crc = crc;
    return e.cerrar_entrada();
}

Resultado<std::string> EscritorZip::terminar() {
    Estado& e = *e_;
    if (e.fallido || e.abierta) return falla("el paquete no se pudo escribir");
    e.fallido = true;  // spent
    if (e.entradas > 0xFFFF || e.out.size() + e.central.size() >= kMaximo32)
        return falla("el paquete es demasiado grande para un zip sin ZIP64");
    const auto inicio_central = std::uint32_t(e.out.size());
    e.out += e.central;
    poner32(e.out, kFirmaFin);
    poner16(e.out, 0);
    poner16(e.out, 0);
    poner16(e.out, std::uint16_t(e.entradas));
    poner16(e.out, std::uint16_t(e.entradas));
    poner32(e.out, std::uint32_t(e.central.size()));
    poner32(e.out, inicio_central);
    poner16(e.out, 0);
    std::string().swap(e.central);
    return std::move(e.out);
}

Resultado<std::string> zip_escribir(const std::vector<EntradaZip>& entradas) {
    EscritorZip z;
    for (const auto& [nombre, datos] : entradas)
        if (auto h = z.anadir(nombre, datos); !h) return h.falla();
    return z.terminar();
}

Resultado<ZipLector> ZipLector::abrir(std::string_view b, LimitesZip limites, bool* por_tope) {
    ZipLector z(b, limites);
    if (b.size() < 22) return falla("no es un archivo zip (falta el registro final)");
    // The end record sits in the last 22 bytes plus at most a 65535-byte comment.
    size_t fin = std::string_view::npos;
    size_t minimo = b.size() > 22 + 0xFFFF ? b.size() - 22 - 0xFFFF : 0;
    for (size_t p = b.size() - 22 + 1; p-- > minimo;) {
        if (leer32(b, p) == kFirmaFin) {
            fin = p;
            break;
        }
    }
    if (fin == std::string_view::npos) return falla("no es un archivo zip (falta el registro final)");
    std::uint16_t disco = leer16(b, fin + 4), disco_central = leer16(b, fin + 6);
    std::uint16_t cuantas_disco = leer16(b, fin + 8), cuantas = leer16(b, fin + 10);
    std::uint32_t tam_central = leer32(b, fin + 12), inicio = leer32(b, fin + 16);
    if (disco != 0 || disco_central != 0 || cuantas_disco != cuantas)
        return falla("el zip está partido en varios discos; no se admite");
    if (cuantas == 0xFFFF || tam_central == 0xFFFFFFFF || inicio == 0xFFFFFFFF)
        return falla("el zip usa ZIP64; no se admite");
    if (cuantas > limites.entradas) {
        if (por_tope) *por_tope = true;
        return falla("el paquete tiene más de " + std::to_string(limites.entradas) + " entradas; no se abre");
    }
    if (std::uint64_t(inicio) + tam_central > fin) return falla("el directorio central del zip está dañado");

    size_t p = inicio;
    z.entradas_.reserve(cuantas);
    for (std::uint32_t i = 0; i < cuantas; ++i) {
        if (p + 46 > fin || leer32(b, p) != kFirmaCentral) return falla("el directorio central del zip está dañado");
        EntradaCentral e;
        e.flags = leer16(b, p + 8);
        e.metodo = leer16(b, p + 10);
        e.crc = leer32(b, p + 16);
        e.comprimido = leer32(b, p + 20);
        e.tamano = leer32(b, p + 24);
        std::uint16_t ln = leer16(b, p + 28), lx = leer16(b, p + 30), lc = leer16(b, p + 32);
        e.desplazamiento = leer32(b, p + 42);
        if (p + 46 + ln + lx + lc > fin) return falla("el directorio central del zip está dañado");
        e.nombre.assign(b.substr(p + 46, ln));
        if (e.comprimido == kMaximo32 || e.tamano == kMaximo32 || e.desplazamiento == kMaximo32)
            return falla("el zip usa ZIP64; no se admite");
        z.entradas_.push_back(std::move(e));
        p += 46 + ln + lx + lc;
    }
    return z;
}

const EntradaCentral* ZipLector::buscar(std::string_view nombre) const {
    for (auto it = entradas_.rbegin(); it != entradas_.rend(); ++it)
        if (it->nombre == nombre) return &*it;
    return nullptr;
}

template <class Destino> Hecho ZipLector::inflar(const EntradaCentral& e, bool* por_tope, Destino& destino) {
    const std::string& n = e.nombre;
    size_t p = e.desplazamiento;
    if (p + 30 > bytes_.size() || leer32(bytes_, p) != kFirmaLocal)
        return falla("la entrada «" + n + "» del zip está dañada");
    if (e.flags & 1) return falla("la entrada «" + n + "» del zip está cifrada; no se admite");
    // Sizes in the local header may be zero (data descriptor); the directory's are the ones used.
    size_t datos = p + 30 + leer16(bytes_, p + 26) + leer16(bytes_, p + 28);
    if (datos > bytes_.size() || e.comprimido > bytes_.size() - datos)
        return falla("la entrada «" + n + "» del zip está dañada");
    if (por_tope) *por_tope = e.tamano > limites_.por_parte || usado_ + e.tamano > limites_.total;
    if (e.tamano > limites_.por_parte)
        return falla("la parte «" + n + "» pasa de " + megas(limites_.por_parte) + " descomprimida; no se abre");
    if (usado_ + e.tamano > limites_.total)
        return falla("el paquete pasa de " + megas(limites_.total) + " descomprimido; no se abre");
    std::string_view fuente = bytes_.substr(datos, e.comprimido);

    std::uint64_t total = 0;
    uLong crc = crc32(0L, Z_NULL, 0);
    if (e.metodo == 0) {
        destino.entregar(fuente);
        crc = crc32_de(fuente);
        total = fuente.size();
    } else if (e.metodo == 8) {
        if (fuente.size() >= kMaximo32) return falla("la entrada «" + n + "» del zip está dañada");
        z_stream z{};
        if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return falla("no se pudo iniciar la descompresión");
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(fuente.data()));
        z.avail_in = uInt(fuente.size());
        // Grow as data arrives; the declared size only bounds what is accepted, never what is reserved.
        // Each slice is checksummed while it is still in cache.
        const char* error = nullptr;
        while (true) {
            auto [sitio, largo] = destino.sitio();
            z.next_out = reinterpret_cast<Bytef*>(sitio);
            z.avail_out = uInt(largo);
            int r = inflate(&z, Z_NO_FLUSH);
            size_t producido = largo - z.avail_out;
            if (r != Z_OK && r != Z_STREAM_END && !(r == Z_BUF_ERROR && producido > 0)) {
                destino.entregar({sitio, 0});
                error = r == Z_BUF_ERROR ? " (datos cortados)" : "";
                break;
            }
            if (total + producido > e.tamano) {
                destino.entregar({sitio, 0});
                error = " (más datos de los declarados)";
                break;
            }
            total += producido;
            crc = crc32(crc, reinterpret_cast<const Bytef*>(sitio), uInt(producido));
            destino.entregar({sitio, producido});
            if (r == Z_STREAM_END) break;
        }
        inflateEnd(&z);
        if (error) return falla("la entrada «" + n + "» del zip está dañada" + error);
    } else {
        return falla("la entrada «" + n + "» usa un método de compresión no admitido (" + std::to_string(e.metodo) +
                     ")");
    }
    if (total != e.tamano) return falla("la entrada «" + n + "» del zip está dañada (tamaño distinto)");
    if (std::uint32_t(crc) != e.crc) return falla("la entrada «" + n + "» del zip está dañada (CRC incorrecto)");
    usado_ += total;
    return hecho();
}

namespace {

constexpr std::size_t kTrozoInflado = 65536;

// Inflates straight into the growing text.
struct EnTexto {
    std::string out;
    std::size_t antes = 0;
    std::pair<char*, std::size_t> sitio() {
        antes = out.size();
        out.resize(antes + kTrozoInflado);
        return {out.data() + antes, kTrozoInflado};
    }
    void entregar(std::string_view hecho) {
        if (hecho.data() == out.data() + antes) out.resize(antes + hecho.size());
        else out.assign(hecho);  // a stored entry, given whole
    }
};

// Inflates into one reused slice handed on each time.
struct EnTrozos {
    const std::function<void(std::string_view)>& recibir;
    std::unique_ptr<char[]> buffer{new char[kTrozoInflado]};
    std::pair<char*, std::size_t> sitio() { return {buffer.get(), kTrozoInflado}; }
    void entregar(std::string_view hecho) {
        if (!hecho.empty()) recibir(hecho);
    }
};

}  // namespace

Resultado<std::string> ZipLector::extraer(const EntradaCentral& e, bool* por_tope) {
    EnTexto destino;
    if (auto h = inflar(e, por_tope, destino); !h) return h.falla();
    return std::move(destino.out);
}

Hecho ZipLector::extraer_en_trozos(const EntradaCentral& e, const std::function<void(std::string_view)>& recibir,
                                   bool* por_tope) {
    EnTrozos destino{recibir};
    return inflar(e, por_tope, destino);
}

}  // namespace zova
