// The records reader (--retry) on arbitrary text: it never crashes, a
// refused text names its problem and keeps no record, and what it accepts
// is in order, whole, and reads back the same after being written again
// in any of the three formats.
#include "check.h"
#include "records/records.h"

#include <cstdint>
#include <string>

using namespace quenmark;

namespace {

bool same(const std::vector<shorten::LinkRecord>& a, const std::vector<shorten::LinkRecord>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].number != b[i].number || a[i].link != b[i].link || a[i].state != b[i].state
            || a[i].short_link != b[i].short_link || a[i].reason != b[i].reason)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string content(reinterpret_cast<const char*>(data), size);
    const Result<records::RecordsRead> result = records::read_records(content);
    if (!result) {
        check(!result.error().reason.empty());
        return 0;
    }
    const records::RecordsRead& read = *result;
    check(read.made_by.size() == read.records.size());
    for (std::size_t i = 0; i < read.records.size(); ++i) {
        const shorten::LinkRecord& record = read.records[i];
        check(record.number > 0 && (i == 0 || read.records[i - 1].number < record.number));
        check(!record.link.empty());
        check(record.state != shorten::RecordState::succeeded || !record.short_link.empty());
        check(!record.reused || record.state == shorten::RecordState::succeeded);
    }
    // JSON lines keep which records the history answered.
    const Result<records::RecordsRead> jsonl = records::read_records(records::to_jsonl(read.records));
    check(jsonl.ok() && jsonl->records.size() == read.records.size());
    for (std::size_t i = 0; jsonl.ok() && i < read.records.size(); ++i)
        check(jsonl->records[i].reused == read.records[i].reused);
    for (const std::string& written :
         {records::to_csv(read.records), records::to_tsv(read.records), records::to_jsonl(read.records)}) {
        const Result<records::RecordsRead> again = records::read_records(written);
        check(again.ok() && same(read.records, again->records));
    }
    return 0;
}
