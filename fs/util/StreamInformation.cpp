#include "fs/util/StreamInformation.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

// FILE_STREAM_INFORMATION: NextEntryOffset, StreamNameLength (bytes), StreamSize,
// StreamAllocationSize, then the name in UTF-16 without a terminator.
constexpr std::size_t kNextEntryOffsetAt = 0;
constexpr std::size_t kNameLengthAt = 4;
constexpr std::size_t kStreamSizeAt = 8;
constexpr std::size_t kNameAt = 24;

constexpr std::wstring_view kDataSuffix = L":$DATA";
// ":" + name + ":$DATA": only names longer than the unnamed stream's "::$DATA" name a stream.
constexpr std::size_t kUnnamedStreamLength = 7;

template <typename T>
T ReadAt(const unsigned char* at)
{
    T value;
    std::memcpy(&value, at, sizeof value);  // entries need not be aligned for us
    return value;
}

}  // namespace

std::vector<StreamInfo> ReadStreamInformation(const void* buffer, std::size_t size)
{
    std::vector<StreamInfo> streams;
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    std::size_t offset = 0;
    while (buffer != nullptr && size - offset >= kNameAt) {
        const unsigned char* entry = bytes + offset;
        const auto next = ReadAt<std::uint32_t>(entry + kNextEntryOffsetAt);
        const auto nameBytes = ReadAt<std::uint32_t>(entry + kNameLengthAt);
        const auto streamSize = ReadAt<std::int64_t>(entry + kStreamSizeAt);
        if (nameBytes != 0) {
            // Names are listed whole, also those longer than MAX_PATH with their decoration.
            std::size_t units = nameBytes / sizeof(wchar_t);
            units = std::min(units, (size - offset - kNameAt) / sizeof(wchar_t));
            std::wstring name(units, L'\0');
            std::memcpy(name.data(), entry + kNameAt, units * sizeof(wchar_t));
            name.resize(std::wstring_view(name.c_str()).size());  // ends early at a NUL
            if (name.size() > kUnnamedStreamLength && name.find(kDataSuffix) != std::wstring::npos && streamSize != 0) {
                streams.push_back({name.substr(1, name.size() - 1 - kDataSuffix.size()), streamSize});
            }
        }
        if (next == 0 || next > size - offset) {
            break;
        }
        offset += next;
    }
    return streams;
}
