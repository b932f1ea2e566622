#pragma once
// Byte text as a test failure message shows it: printable ASCII as itself,
// every other character as <code>, the whole in double quotes.
#include <string>
#include <string_view>

namespace tarvel::test {

inline std::string show(std::u16string_view s)
{
    std::string out;
    for (char16_t c : s) {
        if (c >= 32 && c < 127) {
            out += char(c);
        } else {
            out += '<';
            out += std::to_string(unsigned(c));
            out += '>';
        }
    }
    return '"' + out + '"';
}

} // namespace tarvel::test
