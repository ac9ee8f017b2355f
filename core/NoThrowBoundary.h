#pragma once
// Where a call from the host process enters code that can throw. The library runs inside other
// people's processes, so nothing thrown inside may reach them: each COM method and export whose
// work can throw (in practice, an allocation that finds no memory) runs that work through
// CallNoThrow and gives the documented answer for the failure. Methods whose bodies cannot throw
// are only marked noexcept.

#include <type_traits>
#include <utility>

// Answers body(); when it throws, answers fallback instead.
template <typename Result, typename Body>
Result CallNoThrow(Result fallback, Body&& body) noexcept
{
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        return fallback;
    }
}

// The same, but when body throws, onThrow runs first: it clears what the body may have left
// half written for the caller (an out-pointer, a text buffer).
template <typename Result, typename Body, typename OnThrow>
Result CallNoThrow(Result fallback, Body&& body, OnThrow&& onThrow) noexcept
{
    static_assert(std::is_nothrow_invocable_v<OnThrow&>, "the clean-up after a throw must not throw");
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        onThrow();
        return fallback;
    }
}
