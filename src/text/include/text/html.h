// The message of an HTML page, for answers that come as a page rather than
// as data: a service's error page says its sentence among a logo, a menu and
// a footer.
#pragma once

#include <string>
#include <string_view>

namespace quenmark::text {

// Whether `body` is an HTML page: its first characters (after a byte order
// mark and blanks) open a document type, <html>, <head> or <body>, or
// `content_type` (the Content-Type header's value, empty when none) names
// text/html or XHTML.
[[nodiscard]] bool is_html(std::string_view body, std::string_view content_type = {});

// What a person reads as the message of HTML page `html`:
// - the text of its paragraphs (<p>), when it has any with text;
// - else all the visible text of its body;
// - else its <title>;
// never counting scripts, styles, templates, the head, or the text of
// <header>, <nav> and <footer> (a site's name and links). Character
// references are decoded (the named ones a page commonly uses, and numeric
// ones); runs of blanks become one space; the ends are trimmed. Empty when
// the page shows no text. The bytes are passed through otherwise: clean the
// result (clean_text) before showing it. Linear in the size of `html`.
[[nodiscard]] std::string html_message(std::string_view html);

} // namespace quenmark::text
