// Text from a file or a command line, made safe to print on one line of a terminal.
#pragma once

#include <string>
#include <string_view>

namespace svfcheck {

// `text` with every byte outside printable ASCII, the backslash and the double quote written as
// a C escape (\r, \n, \t, \\, \", otherwise \xHH), so that nothing in it can end a line, move the
// cursor or pass for a quote.
std::string escaped(std::string_view text);

// `text`, escaped, in double quotes; where the escaped text grows past `shownLength` characters
// it is cut and "..." follows the closing quote.
std::string quoted(std::string_view text, std::size_t shownLength = 60);

} // namespace svfcheck
