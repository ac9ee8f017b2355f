#include "core/StaticText.h"

// The compiler makes these texts, so the checks run at compile time: they hold each piece to
// what "%d" and "%0<width>X" would write, including hex letters no release has needed yet.
static_assert(DecimalText<0>().View() == L"0");
static_assert(DecimalText<10>().View() == L"10");
static_assert(DecimalText<65535>().View() == L"65535");
static_assert(HexText<2, 0>().View() == L"00");
static_assert(HexText<2, 0x0A>().View() == L"0A");
static_assert(HexText<4, 0xBEEF>().View() == L"BEEF");
static_assert(HexText<4, 0x2>().View() == L"0002");
static_assert((L"{" + HexText<2, 0xFF>() + MakeStaticText(L"-") + DecimalText<7>() + L"}").View() == L"{FF-7}");
// The characters are followed by a null, so the text can go where a terminated one is needed.
static_assert(MakeStaticText(L"xy").chars[2] == L'\0');
static_assert((MakeStaticText(L"x") + L"y").chars[2] == L'\0');
