#include "records/records.h"

#include "text/encoding.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quenmark::records {
namespace {

std::string utf8(std::string_view local)
{
    const text::ByteArray bytes = text::local_to_utf8(local);
    return {bytes.begin(), bytes.end()};
}

// The five fields of a record, in UTF-8.
std::vector<std::string> fields(const LinkRecord& record)
{
    return {std::to_string(record.number), utf8(record.link), utf8(record.short_link), status_name(record.state),
            record.reason};
}

std::string csv_field(const std::string& field)
{
    if (field.find_first_of(",\"\r\n") == std::string::npos)
        return field;
    std::string quoted = "\"";
    for (char c : field) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

std::string tsv_field(std::string field)
{
    for (char& c : field) {
        if (c == '\t' || c == '\r' || c == '\n')
            c = ' ';
    }
    return field;
}

std::string rows(const std::vector<LinkRecord>& records, std::string (*field)(const std::string&), char separator,
                 std::string_view eol)
{
    std::string out;
    const auto row = [&](const std::vector<std::string>& values) {
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i > 0)
                out += separator;
            out += field(values[i]);
        }
        out += eol;
    };
    row(column_names());
    for (const LinkRecord& record : records)
        row(fields(record));
    return out;
}

std::string tsv_field_ref(const std::string& field)
{
    return tsv_field(field);
}

} // namespace

const std::vector<std::string>& column_names()
{
    static const std::vector<std::string> names = {"序号", "长链接", "短链接", "状态", "原因"};
    return names;
}

std::string status_name(shorten::RecordState state)
{
    switch (state) {
    case shorten::RecordState::succeeded:
        return "成功";
    case shorten::RecordState::failed:
        return "失败";
    case shorten::RecordState::unreached:
        break;
    }
    return "未处理";
}

std::string to_csv(const std::vector<LinkRecord>& records, bool bom, std::string_view eol)
{
    return (bom ? "\xEF\xBB\xBF" : "") + rows(records, &csv_field, ',', eol);
}

std::string to_tsv(const std::vector<LinkRecord>& records)
{
    return rows(records, &tsv_field_ref, '\t', "\n");
}

std::string to_jsonl(const std::vector<LinkRecord>& records)
{
    std::string out;
    for (const LinkRecord& record : records) {
        const char* status = record.state == shorten::RecordState::succeeded ? "ok"
                             : record.state == shorten::RecordState::failed  ? "failed"
                                                                             : "unreached";
        const nlohmann::ordered_json line = {{"number", record.number},
                                             {"link", utf8(record.link)},
                                             {"status", status},
                                             {"short_link", utf8(record.short_link)},
                                             {"reason", record.reason},
                                             {"http_status", record.status},
                                             {"attempts", record.attempts}};
        out += line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    }
    return out;
}

std::optional<std::string> write_atomically(const std::string& path, std::string_view content, unsigned mode)
{
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    std::string temporary = path + ".XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0)
        return "cannot write in " + folder + ": " + std::strerror(errno);
    const auto fail = [&](const char* what) {
        const std::string reason = std::string(what) + " " + path + ": " + std::strerror(errno);
        ::close(fd);
        ::unlink(temporary.c_str());
        return reason;
    };
    if (fchmod(fd, static_cast<mode_t>(mode)) != 0)
        return fail("cannot set the permissions of");
    for (std::size_t done = 0; done < content.size();) {
        const ssize_t wrote = ::write(fd, content.data() + done, content.size() - done);
        if (wrote < 0) {
            if (errno == EINTR)
                continue;
            return fail("cannot write");
        }
        done += static_cast<std::size_t>(wrote);
    }
    if (fsync(fd) != 0)
        return fail("cannot write");
    if (::close(fd) != 0) {
        ::unlink(temporary.c_str());
        return "cannot write " + path + ": " + std::strerror(errno);
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        const std::string reason = "cannot write " + path + ": " + std::strerror(errno);
        ::unlink(temporary.c_str());
        return reason;
    }
    // The rename itself lasts once the folder is on disk too.
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        (void)fsync(dir);
        ::close(dir);
    }
    return std::nullopt;
}

} // namespace quenmark::records
