#pragma once
// What the local copy keeps in memory between commands: the key that seals it, the loaded indexes and
// one lock per space. The services hold one for the whole process; the key lives from
// rag_desbloquear until they end (or until rag_desbloquear replaces it), and nothing writes it to disk.
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "rag/llave.hpp"

namespace zova {

struct CacheIndices;

struct EstadoRag {
    EstadoRag();
    EstadoRag(const EstadoRag&) = delete;
    EstadoRag& operator=(const EstadoRag&) = delete;
    ~EstadoRag();

    std::mutex llave_m;
    bool hay_llave = false;
    LlaveRag llave;  // wiped when it is replaced or these services end

    std::unique_ptr<CacheIndices> cache;

    std::mutex cerrojos_m;
    std::map<std::string, std::shared_ptr<std::mutex>> cerrojos;
};

}  // namespace zova
