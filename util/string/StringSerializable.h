#pragma once
// The interface of every object that can give a text form of itself, once wide and once narrow.
// The formatter's object directive prints any object through it.

#include <string>

class StringSerializable {
public:
    virtual ~StringSerializable() = default;
    // The text form as a wide (UTF-16) string.
    virtual std::wstring ToString() const = 0;
    // The same text form as a narrow string.
    virtual std::string ToStringA() const = 0;
};
