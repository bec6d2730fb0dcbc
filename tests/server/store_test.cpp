// What the local server keeps in its data folder: link codes and its
// certificates.
#include "server/link_store.h"
#include "server/shortener_server.h"
#include "server/tls_identity.h"
#include "support/local_shortener.h"

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <set>

namespace quenmark::server {
namespace {

using quenmark::test_support::TempDir;

TEST(LinkCodes, EightRandomCharactersEachLinkItsOwn)
{
    TempDir dir;
    LinkStore store(dir.path() / "links.sqlite3");
    ASSERT_TRUE(store.valid());
    std::set<std::string> codes;
    std::set<char> seen;
    for (int i = 0; i < 500; ++i) {
        const std::string code = store.code_for(3, "http://a.example/" + std::to_string(i));
        ASSERT_EQ(code.size(), 8u) << code;
        for (const char c : code) {
            ASSERT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << code;
            seen.insert(c);
        }
        codes.insert(code);
    }
    EXPECT_EQ(codes.size(), 500u);
    EXPECT_EQ(seen.size(), 62u); // 4,000 draws leave none of the 62 out
    EXPECT_EQ(store.code_for(3, "http://a.example/7"), store.code_for(3, "http://a.example/7"));
}

TEST(LinkCodes, ACodeTakenIsDrawnAgain)
{
    TempDir dir;
    const std::vector<std::string> draws = {"AAAAAAAA", "AAAAAAAA", "BBBBBBBB", "AAAAAAAA"};
    std::size_t next = 0;
    LinkStore store(dir.path() / "links.sqlite3", [&] { return next < draws.size() ? draws[next++] : "AAAAAAAA"; });
    EXPECT_EQ(store.code_for(1, "http://a.example/1"), "AAAAAAAA");
    EXPECT_EQ(store.code_for(1, "http://a.example/2"), "BBBBBBBB");
    EXPECT_EQ(store.code_for(2, "http://a.example/2"), "AAAAAAAA"); // another service's codes
    EXPECT_EQ(store.code_for(1, "http://a.example/3"), ""); // nothing free in a few draws
    EXPECT_EQ(store.url_for(1, "BBBBBBBB"), "http://a.example/2");
}

TEST(TlsIdentityCheck, Table)
{
    const TlsIdentity fresh = make_tls_identity("A");
    const TlsIdentity other = make_tls_identity("B");
    ASSERT_FALSE(fresh.empty());
    ASSERT_FALSE(other.empty());
    const struct {
        const char* what;
        TlsIdentity identity;
        bool usable;
    } cases[] = {
        {"fresh", fresh, true},
        {"expiring within 30 days", make_tls_identity("A", 20), false},
        {"another certificate's key", {fresh.ca_certificate, fresh.server_certificate, other.server_key}, false},
        {"signed by another authority", {other.ca_certificate, fresh.server_certificate, fresh.server_key}, false},
        {"not PEM", {"x", fresh.server_certificate, fresh.server_key}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(identity_problem(c.identity, 30).empty(), c.usable) << c.what;
}

std::string read_all(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(TlsIdentityCheck, AnIdentityDueToExpireIsMadeAnew)
{
    const test_support::LocalShortener ports; // for a services file on free ports
    TempDir dir;
    const TlsIdentity expiring = make_tls_identity("Old", 10);
    dir.write("ca.pem", expiring.ca_certificate);
    dir.write("server.pem", expiring.server_certificate);
    dir.write("server.key", expiring.server_key);
    ServicesFile services = ports.services();
    for (ServiceEndpoint& endpoint : services.services)
        endpoint.host = "127.0.0.1:" + std::to_string(test_support::free_port());
    std::vector<std::string> lines;
    ShortenerServer server(services, {.data_dir = dir.path(), .log = [&](const std::string& line) {
                                          lines.push_back(line);
                                      }});
    const Status started = server.start();
    ASSERT_TRUE(started) << started.error().reason;
    server.stop();

    const TlsIdentity made{read_all(dir.path() / "ca.pem"), read_all(dir.path() / "server.pem"),
                           read_all(dir.path() / "server.key")};
    EXPECT_NE(made.ca_certificate, expiring.ca_certificate);
    EXPECT_EQ(identity_problem(made, 30), "");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("certificate authority changed"), std::string::npos) << lines[0];

    // Private from the start: the folder and every file in it.
    struct stat info {};
    ASSERT_EQ(stat(dir.path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        ASSERT_EQ(stat(entry.path().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u) << entry.path();
    }
}

} // namespace
} // namespace quenmark::server
