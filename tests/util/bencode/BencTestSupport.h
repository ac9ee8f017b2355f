#pragma once
// Helpers of the bencode tests: parse a text, and write a tree back as canonical bencode.

#include "util/bencode/BencValue.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace zarn_test {

// The tree as bencode: integers as i<n>e, strings as <len>:<bytes>, dictionaries in key order.
// Recursive; for the small trees of the tests only. A template, so that it writes the reference
// tree of the differential test (HeapBencValue.h) as well.
template <typename Value>
std::string Dump(const Value& value)
{
    using Type = decltype(value.Type());
    switch (value.Type()) {
    case Type::None:
        return "<none>";
    case Type::Int32:
    case Type::Int64:
        return std::string("i").append(std::to_string(value.Integer())).append("e");
    case Type::String:
        return std::to_string(value.AsString()->size()).append(":").append(*value.AsString());
    case Type::List: {
        std::string out = "l";
        for (const Value& item : *value.AsList()) {
            out += Dump(item);
        }
        return out + "e";
    }
    case Type::Dict: {
        std::string out = "d";
        for (const auto& [key, item] : *value.AsDict()) {
            out.append(std::to_string(key.size())).append(":").append(key).append(Dump(item));
        }
        return out + "e";
    }
    }
    return "<bad type>";
}

// The bytes as text for a failure message: printable ASCII as it is, other bytes as \\xNN.
inline std::string Printable(const std::string& bytes)
{
    std::string out;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7f) {
            out.push_back(static_cast<char>(c));
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out.append(hex);
        }
    }
    return out;
}

// Parses a copy of the text (the tokenizer may write into it).
inline bool Parse(std::string text, BencValue& result)
{
    uint8_t* begin = reinterpret_cast<uint8_t*>(text.data());
    BencParser parser(begin, begin + text.size());
    return ParseBencode(result, parser);
}

}  // namespace zarn_test
