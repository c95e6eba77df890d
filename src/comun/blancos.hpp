#pragma once
// Trimming of Unicode white space (the characters with the White_Space property).
#include <string_view>

namespace zova {

std::string_view recortar_unicode(std::string_view s);

}  // namespace zova
