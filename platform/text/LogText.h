// Text from outside (a page's ProgID, a request path, a registry value) on its way into a
// log line.
#pragma once

#include <string>
#include <string_view>

namespace Platform {

// `text` with every backslash doubled and every control character escaped, so a value can
// neither end the line it is logged in nor pass for another entry, and a terminal showing the
// log runs no escape sequence from it: C0 (0x00-0x1F) and DEL as "\xNN"; in UTF-8, C1
// (U+0080-U+009F) and the line and paragraph separators as "\uNNNN". Everything else,
// invalid UTF-8 too, is kept byte for byte.
std::string LogText(std::string_view text);

} // namespace Platform
