// Rich text (RTF) to plain text for typing a replacement stored as rich text.
#pragma once

#include <string>
#include <string_view>

namespace qv {

// The plain text of a rich-text document: text at any group depth is kept, destination groups
// (font and colour tables, style sheet, document information, pictures, headers and footers,
// footnotes, field instructions, "{\*...}" groups) are skipped; \par and \line give a line feed,
// \tab a tab; \'hh is decoded with the document's ANSI code page (\ansicpg, 1252 when absent) and
// \uN gives its character (its \ucN fallback characters are skipped). Line breaks of the file itself
// are not text. Trailing whitespace is removed from every line. Pure, cannot fail; the result is
// UTF-8, never longer than the input, and the working copy is wiped, so a secret replacement leaves
// no stray copy behind.
std::string rtf_to_plain_text(std::string_view rtf);

}  // namespace qv
