// The process's standard descriptors and what they are open on.
#include "platform/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quenmark {
namespace {

// In child processes, so that the test's own descriptors stay as they are.
TEST(StandardDescriptors, EachClosedOneIsOpenedOnDevNull)
{
    struct stat null_device {};
    ASSERT_EQ(::stat("/dev/null", &null_device), 0);
    for (const std::vector<int>& closed : std::vector<std::vector<int>>{{0}, {1}, {2}, {0, 2}, {1, 2}, {0, 1, 2}}) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Only system calls from here on: the child of a threaded process.
            struct stat before[3] {};
            for (int fd = 0; fd <= 2; ++fd)
                (void)::fstat(fd, &before[fd]);
            for (const int fd : closed)
                ::close(fd);
            if (!open_closed_standard_descriptors())
                ::_exit(10);
            for (int fd = 0; fd <= 2; ++fd) {
                struct stat now {};
                if (::fstat(fd, &now) != 0)
                    ::_exit(20 + fd);
                const bool was_closed = std::find(closed.begin(), closed.end(), fd) != closed.end();
                const struct stat& expected = was_closed ? null_device : before[fd];
                if (now.st_dev != expected.st_dev || now.st_ino != expected.st_ino)
                    ::_exit(30 + fd);
            }
            char byte = 0;
            if (std::find(closed.begin(), closed.end(), 0) != closed.end() && ::read(0, &byte, 1) != 0)
                ::_exit(40); // standard input reads as empty
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "closed " << ::testing::PrintToString(closed) << ": status " << status;
    }
}

TEST(StandardDescriptors, WhatEachIsOpenOn)
{
    char folder[] = "/tmp/quenmark-process-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string file = std::string(folder) + "/out.csv";
    const int regular = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    int pipe_ends[2] = {-1, -1};
    ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(regular, 0);
    ASSERT_GE(null, 0);

    EXPECT_TRUE(is_regular_file(regular));
    EXPECT_EQ(regular_file_path(regular), file);
    for (const int other : {pipe_ends[1], null}) {
        EXPECT_FALSE(is_regular_file(other));
        EXPECT_FALSE(regular_file_path(other));
        EXPECT_FALSE(is_terminal(other));
    }
    // A file removed, or another put at its path, is no path to name.
    ASSERT_EQ(::unlink(file.c_str()), 0);
    EXPECT_FALSE(regular_file_path(regular));
    ::close(::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    EXPECT_FALSE(regular_file_path(regular));

    for (const int fd : {regular, pipe_ends[0], pipe_ends[1], null})
        ::close(fd);
    ::unlink(file.c_str());
    ::rmdir(folder);
}

} // namespace
} // namespace quenmark
