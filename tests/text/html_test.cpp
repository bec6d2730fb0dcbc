// The message of an HTML answer: what a person reads on the page, not its
// markup, its scripts or the site's frame.
#include "text/html.h"

#include <gtest/gtest.h>

#include <string>

namespace quenmark::text {
namespace {

TEST(HtmlMessage, ThePagesOwnWords)
{
    struct Case {
        const char* what;
        std::string html;
        std::string message;
    };
    const Case cases[] = {
        {"a paragraph among a banner, a heading and a footer",
         "<html><head><title>Site</title></head><body><header><h1>Site: the name</h1></header>"
         "<h2>Error</h2><p>Too many URLs added too fast.\n  Slow down please.</p><footer><p>Powered by x</p></footer>",
         "Too many URLs added too fast. Slow down please."},
        {"without paragraphs, all the visible text",
         "<html><head><title>429 Too Many Requests</title></head><body><center><h1>429 Too Many Requests</h1>"
         "</center><hr><center>server</center></body></html>",
         "429 Too Many Requests server"},
        {"only a title", "<!doctype html><html><head><title> Down for maintenance </title></head><body></body>",
         "Down for maintenance"},
        {"scripts, styles, comments and templates hide their text",
         "<body><script>alert('<p>no</p>')</script><style>p{}</style><!-- <p>no</p> --><template><p>no</p>"
         "</template><p>yes</p></body>",
         "yes"},
        {"references decoded", "<p>a &amp; b &lt;c&gt; &#20013;&#x6587; &nbsp;&quot;d&quot; &unknown; &</p>",
         "a & b <c> \xE4\xB8\xAD\xE6\x96\x87 \"d\" &unknown; &"},
        {"inline tags join words, blocks part them", "<p>wor<b>d</b><br>next</p><div>x</div><div>y</div>",
         "word next"},
        {"a quoted '>' stays in its tag", "<p title=\"a>b\">text</p>", "text"},
        {"an unclosed script hides the rest", "<p>shown</p><script>never", "shown"},
        {"a stray '<' is text", "<p>1 < 2</p>", "1 < 2"},
        {"nothing to show", "<html><body><img src=x></body></html>", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(html_message(c.html), c.message) << c.what;
}

TEST(HtmlMessage, KnowsAPageFromText)
{
    EXPECT_TRUE(is_html("\xEF\xBB\xBF \n<!DOCTYPE html><p>x"));
    EXPECT_TRUE(is_html("<HTML><body>"));
    EXPECT_TRUE(is_html("error", "text/html; charset=UTF-8"));
    EXPECT_TRUE(is_html("<p>x</p>", "application/xhtml+xml"));
    EXPECT_FALSE(is_html("<p>a fragment</p>"));
    EXPECT_FALSE(is_html("plain words <html>", "text/plain"));
    EXPECT_FALSE(is_html("{\"error\":\"<html>\"}", "application/json"));
}

} // namespace
} // namespace quenmark::text
