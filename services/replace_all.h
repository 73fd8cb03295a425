// The two text-replacement routines. Stateless; any thread.
#pragma once

#include <string>
#include <string_view>

// Replaces occurrences until none is left, as if the search restarted at the
// start after every replacement. The replacement must not bring the searched
// text back (callers pass single characters such as "\\" and "/"). An empty
// searched text changes nothing.
std::string& ReplaceAll(std::string& text, std::string_view searched, std::string_view replacement);

// Replaces every occurrence, continuing after each inserted replacement, so an
// empty replacement removes every occurrence. An empty searched text changes
// nothing.
std::string& ReplaceAllFrom(std::string& text, std::string_view searched, std::string_view replacement);
