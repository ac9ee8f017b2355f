#pragma once
// The bencode tokenizer: cuts a byte range into tokens (integers, byte strings, list and
// dictionary starts, ends). Tokens are slices of the input; nothing is copied here.

#include <cstdint>

// The token codes answered by IBencParser::Next.
enum class BencToken : int {
    Error = 0,       // malformed input; no data
    Integer = 1,     // data: first byte of the text after the 'i'; length: the text's length
    String = 2,      // data: first content byte; length: the declared length
    ListStart = 3,   // 'l'; data: the byte after it; length 0
    DictStart = 4,   // 'd'; data: the byte after it; length 0
    End = 5,         // 'e' closing a list or dictionary; data: the byte after it; length 0
    EndOfInput = 6,  // nothing left; no data
};

class IBencParser {
public:
    virtual ~IBencParser() = default;
    // The next token. Sets length to 0 (and data to null) first on every call; data points
    // into the input.
    virtual BencToken Next(const uint8_t*& data, uint64_t& length) = 0;
};

// The tokenizer over a writable range [rangeBegin, rangeEnd): the integer rule for a ':'-ended integer
// writes one 'e' into the range. An empty input may be given as two null pointers. Nothing
// outside the range is ever read or written, whatever the bytes.
class BencParser : public IBencParser {
public:
    BencParser(uint8_t* rangeBegin, uint8_t* rangeEnd) : cur(rangeBegin), end(rangeEnd) {}
    ~BencParser() override = default;

    BencToken Next(const uint8_t*& data, uint64_t& length) override;

private:
    BencToken ReadString(const uint8_t*& data, uint64_t& length);
    BencToken ReadInteger(const uint8_t*& data, uint64_t& length);

    uint8_t* cur;  // the next byte to read
    uint8_t* end;  // one past the last byte
};
