// UTF-8 and the UTF-16 that Windows' own calls take, converted without the narrow code page.
#pragma once

#include <string>
#include <string_view>

namespace carrowind {

std::wstring wide(std::string_view text);
std::string narrow(std::wstring_view text);

}  // namespace carrowind
