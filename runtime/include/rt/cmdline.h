// Command-line tail parsing.
//
// The start-up code hands main the command tail from PSP:80h as a
// NUL-terminated string (without its length byte and closing CR);
// split_args cuts it into arguments.
#pragma once

namespace rt {

// Splits tail in place into arguments separated by spaces and tabs; a
// double-quoted part may contain them ("a b" is one argument, the quotes
// are removed; an unclosed quote runs to the end). Stores at most max
// pointers in argv and returns how many arguments there are, so a result
// above max means some were left out.
int split_args(char* tail, char** argv, int max);

}  // namespace rt
