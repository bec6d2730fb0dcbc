// A row's interface, not its number, decides what the row sends, how it
// reads the answer and how its failure lines lead.
#include "services/services_file.h"
#include "shorten/batch.h"
#include "shorten/shorten_one.h"

#include <gtest/gtest.h>

namespace quenmark::shorten {
namespace {

using services::Interface;

// Row `number` of a user's file: `fields` (a JSON object's members) after
// its number, caption and failure tag.
ServiceSpec file_row(int number, const std::string& fields)
{
    const std::string file = R"({"services": [{"number": )" + std::to_string(number)
                             + R"(, "caption": "c", "failure_tag": "t", )" + fields + "}]}";
    const services::ParseResult parsed = services::parse_services(file, "t.json", services::FileKind::user);
    EXPECT_TRUE(parsed.ok()) << parsed.error->message();
    return parsed.ok() ? make_service_row(parsed.rows.front()) : ServiceSpec{};
}

// Row `number` at h.example, speaking `interface` when given (else its
// number's), with the target code it needs.
ServiceSpec built_in_row(int number, std::optional<Interface> interface = std::nullopt)
{
    const Interface spoken = interface.value_or(services::default_interface(number));
    std::string fields = R"("host": "h.example")";
    if (interface)
        fields += R"(, "interface": ")" + std::string(services::interface_name(*interface)) + "\"";
    if (services::needs_target_code(spoken))
        fields += R"(, "target_code": "c1")";
    return file_row(number, fields);
}

TEST(Interfaces, ABuiltInInterfaceInAnotherRowBehavesAsInItsOwn)
{
    // Answers in the forms of the six interfaces: each row takes its own.
    const std::vector<std::string> answers = {
        R"({"code":1,"url":"https:\/\/h.example\/A1","msg":"ok"})",
        R"({"code":1,"data":["https://h.example/B2"]})",
        R"({"code":"C3","msg":"ok"})",
        R"({"url":"https:\/\/h.example\/D4","status":1,"msg":"ok"})",
        R"(<input type="text" id="short_url" value="https://h.example/E5" onclick="this.select();" readonly>)",
    };
    const std::string box = " https://a.example/中?x=1/ \r\n";
    for (int own = 1; own <= services::slot_count; ++own) {
        const int other = services::slot_count + 1 - own;
        const Interface interface = services::default_interface(own);
        const char* name = services::interface_name(interface);
        const ServiceSpec moved = built_in_row(other, interface);
        const ServiceSpec at_own = built_in_row(own);
        EXPECT_EQ(moved.number, other);
        EXPECT_EQ(moved.failure_lead, at_own.failure_lead) << name;

        const std::string entry = batch_entries(box, moved.link_form).front();
        EXPECT_EQ(entry, batch_entries(box, at_own.link_form).front()) << name;
        const http::WebRequest sent = request_for(moved, entry);
        const http::WebRequest expected = request_for(at_own, entry);
        EXPECT_EQ(sent.url, expected.url) << name;
        EXPECT_TRUE(sent.method == expected.method) << name;
        EXPECT_EQ(sent.headers, expected.headers) << name;
        EXPECT_EQ(sent.body, expected.body) << name;
        // Not what the row it stands in would have sent.
        const http::WebRequest displaced = request_for(built_in_row(other), entry);
        EXPECT_NE(sent.url + sent.body, displaced.url + displaced.body) << name;

        int taken = 0;
        for (const std::string& answer : answers) {
            const http::Exchange exchange{.status = 200, .body = text::text_to_bytes(answer)};
            const LinkOutcome got = read_answer(moved, exchange);
            const LinkOutcome want = read_answer(at_own, exchange);
            EXPECT_EQ(got.ok, want.ok) << name << ": " << answer;
            EXPECT_EQ(result_line(moved, got.value), result_line(at_own, want.value)) << name << ": " << answer;
            taken += got.ok ? 1 : 0;
        }
        EXPECT_GE(taken, 1) << name;
    }
}

// A preset or template row leads its failure lines the same in every row.
// A user's own row's failure lines look like those of the button it fills:
// buttons 4 to 6 lead with a blank, as they always have.
TEST(Interfaces, AFileRowsFailureLinesLookLikeItsButtons)
{
    const std::string rows[] = {
        R"("preset": "plain", "url": "https://p.example/?u={url}")",
        R"("request": {"url": "https://t.example/?u={url}"}, "answer": {"json_pointer": "/link"})",
    };
    for (const std::string& fields : rows) {
        const ServiceSpec first = file_row(1, fields);
        const ServiceSpec last = file_row(services::slot_count, fields);
        const std::string first_line = failure_line(first, 2, "http://a.example/");
        const std::string last_line = failure_line(last, 2, "http://a.example/");
        EXPECT_EQ(last_line.size(), first_line.size() + 1) << fields;
        EXPECT_NE(first_line.find("编号2 ["), std::string::npos) << fields;
        EXPECT_NE(last_line.find("编号 2 ["), std::string::npos) << fields;
        EXPECT_EQ(first.link_form, last.link_form) << fields;
    }
}

} // namespace
} // namespace quenmark::shorten
