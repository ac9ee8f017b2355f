#include "core/TextConversion.h"

#include <cstddef>
#include <cstdlib>
#include <memory>

std::string ToUtf8(const wchar_t* text)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) {
        return {};
    }
    std::unique_ptr<char, decltype(&std::free)> bytes(static_cast<char*>(std::malloc(static_cast<size_t>(n))),
                                                      &std::free);
    if (!bytes) {
        return {};
    }
    if (WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes.get(), n, nullptr, nullptr) <= 0) {
        return {};
    }
    // Up to the first NUL: the conversion of "up to and with the NUL" ends in one.
    bytes.get()[n - 1] = '\0';
    return std::string(bytes.get());
}
