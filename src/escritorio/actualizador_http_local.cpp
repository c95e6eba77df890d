// Shipped builds never accept plain http for updates. The test executable defines this function
// itself (returning true for 127.0.0.1), so the linker never takes this file into it.
namespace zova {
bool actualizador_admite_http_local() { return false; }
}  // namespace zova
