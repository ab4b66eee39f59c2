/*
 * Reads a FIFO line by line on a thread of its own and hands each non-empty line to the handler.
 * Open creates or checks the FIFO, opens it, makes an eventfd for stopping and starts Run. Close
 * sets stop_, signals the eventfd, joins the reader and then releases everything. Open begins with
 * Close, so a second Open ends the earlier reader first. The handler runs on the reader thread.
 */
#include "control_fifo.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace standin {

ControlFifo::~ControlFifo()
{
    Close();
}

bool ControlFifo::Open(const std::string& path, LineHandler handler, std::string& error)
{
    Close();
    struct stat st;
    bool created = false;
    // Any stat failure leads to mkfifo, and mkfifo's error is the one reported.
    if (::stat(path.c_str(), &st) != 0) {
        if (::mkfifo(path.c_str(), 0600) != 0) {
            error = "cannot create FIFO " + path + ": " + std::strerror(errno);
            return false;
        }
        created = true;
    } else if (!S_ISFIFO(st.st_mode)) {
        error = path + " exists and is not a FIFO";
        return false;
    }
    // Read-write, so the FIFO never reports end of file between writers.
    int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open FIFO " + path + ": " + std::strerror(errno);
        if (created)
            ::unlink(path.c_str());
        return false;
    }
    // Close wakes the reader through this: it never polls with a time-out.
    const int stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopFd < 0) {
        error = std::string("cannot make the reader's stop: ") + std::strerror(errno);
        ::close(fd);
        if (created)
            ::unlink(path.c_str());
        return false;
    }
    // The members are set only once every resource exists, so a failed Open leaves fd_ at -1 and
    // Close does nothing.
    path_ = path;
    created_ = created;
    fd_ = fd;
    stopFd_ = stopFd;
    handler_ = std::move(handler);
    stop_ = false;
    // A closure of this file's own: the stand-ins export nothing for it.
    thread_ = std::thread([this] { Run(); });
    return true;
}

void ControlFifo::Close()
{
    // Calling Close when nothing is open does nothing, so the destructor and Open may both call
    // it.
    if (fd_ < 0)
        return;
    stop_ = true;
    const uint64_t one = 1;
    // stop_ is set before the wake, so the reader leaves its loop once poll returns.
    if (::write(stopFd_, &one, sizeof one) != sizeof one)
        std::perror("control FIFO stop");
    if (thread_.joinable())
        thread_.join();
    ::close(fd_);
    ::close(stopFd_);
    fd_ = -1;
    stopFd_ = -1;
    if (created_)
        ::unlink(path_.c_str());
    created_ = false;
    path_.clear();
}

void ControlFifo::Run()
{
    std::string line;
    bool overlong = false;
    char buf[65536];
    while (!stop_) {
        struct pollfd pfd[2] = {{fd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        int pr = ::poll(pfd, 2, -1);
        // A wake from stopFd_ alone skips the read and goes back to test stop_.
        if (pr <= 0 || !(pfd[0].revents & POLLIN))
            continue;
        ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n <= 0)
            continue;
        // line carries over between reads, so a line split across writes is joined before it is
        // handed on.
        for (ssize_t i = 0; i < n; ++i) {
            if (buf[i] != '\n') {
                // Beyond kMaxLine, bytes are dropped until the newline. For example, a 2 MiB line
                // reaches the handler as "overlong " plus its first 64 bytes.
                if (line.size() < kMaxLine)
                    line.push_back(buf[i]);
                else
                    overlong = true;
                continue;
            }
            // An overlong line is handed on cut, so the handler reports it as bad.
            if (overlong)
                line = "overlong " + line.substr(0, 64);
            if (!line.empty())
                handler_(line);
            line.clear();
            overlong = false;
        }
    }
}

}  // namespace standin
