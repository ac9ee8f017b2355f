#include "util/bencode/BencParser.h"

namespace {

bool IsDigit(uint8_t byte)
{
    return byte >= '0' && byte <= '9';
}

// Integer text longer than this, ended by ':', is cut here and an 'e' written after it.
constexpr uint64_t kColonIntegerBytes = 13;

}  // namespace

BencToken BencParser::Next(const uint8_t*& data, uint64_t& length)
{
    data = nullptr;
    length = 0;
    if (cur == end) {
        return BencToken::EndOfInput;
    }
    if (cur > end) {
        return BencToken::Error;
    }
    const uint8_t byte = *cur++;
    switch (byte) {
    case 'l':
        data = cur;
        return BencToken::ListStart;
    case 'd':
        data = cur;
        return BencToken::DictStart;
    case 'e':
        data = cur;
        return BencToken::End;
    case 'i':
        return ReadInteger(data, length);
    default:
        if (IsDigit(byte)) {
            --cur;  // the first digit belongs to the declared length
            return ReadString(data, length);
        }
        return BencToken::Error;
    }
}

// <decimal length>:<bytes>. The length saturates instead of overflowing, so a length of any
// number of digits compares larger than what remains and fails cleanly.
BencToken BencParser::ReadString(const uint8_t*& data, uint64_t& length)
{
    constexpr uint64_t kSaturated = UINT64_MAX;
    uint64_t declared = 0;
    while (cur != end && IsDigit(*cur)) {
        const uint64_t digit = *cur - '0';
        declared = declared > (kSaturated - digit) / 10 ? kSaturated : declared * 10 + digit;
        ++cur;
    }
    if (cur == end || *cur != ':') {
        return BencToken::Error;
    }
    ++cur;
    if (declared > static_cast<uint64_t>(end - cur)) {
        return BencToken::Error;
    }
    data = cur;
    length = declared;
    cur += declared;
    return BencToken::String;
}

// i[-]<digits> followed by 'e', the end of input, ':' or anything else (see the cases below).
BencToken BencParser::ReadInteger(const uint8_t*& data, uint64_t& length)
{
    uint8_t* const text = cur;
    uint8_t* q = text;
    if (q != end && *q == '-') {
        ++q;
    }
    while (q != end && IsDigit(*q)) {
        ++q;
    }
    data = text;
    if (q == end) {
        cur = q;
    } else if (*q == 'e') {
        cur = q + 1;
    } else if (*q == ':') {
        // An integer ended by ':' reads as if the ':' were an 'e'. Its text is then at most 13
        // bytes, and the byte after them is overwritten with the 'e' the conversion stops at.
        if (static_cast<uint64_t>(end - text) > kColonIntegerBytes) {
            q = text + kColonIntegerBytes;
            *q = 'e';
        } else {
            *q = 'e';
        }
        cur = q + 1;
    } else {
        cur = q;  // the byte at q is not consumed: the next call meets it
    }
    length = static_cast<uint64_t>(q - text);
    return BencToken::Integer;
}
