// quillgate: one process per browser session of the WebRTC gateway.
#include <cerrno>
#include <poll.h>
#include <pthread.h>
#include <syslog.h>
#include <unistd.h>

#include "quillgate/session/connect_mgr.h"
#include "quillgate/session/corvane_quillgate.h"
#include "util/cv_ioutils.h"
#include "util/server_tools.h"

namespace {

// The entry thread's wait: for the end of the main loop and, while it reads
// standard input, for a character there; no time-out, so it sleeps until one
// of them comes. The character q asks the main loop to stop; end of input
// and read errors only end the reading.
void WaitForMainLoopEnd(bool readStdin)
{
    const int endFd = MainLoopEndFd();
    while (g_bMainLoopRunning) {
        const bool reading = readStdin && !g_bNeedExitMainLoop;
        pollfd fds[2] = {{endFd, POLLIN, 0}, {reading ? STDIN_FILENO : -1, POLLIN, 0}};
        // Without the end descriptor the loop's end is looked for every 100 ms.
        const int ready = poll(fds, 2, endFd < 0 ? 100 : -1);
        if (ready < 0 && errno != EINTR)
            usleep(100000);
        if (ready <= 0 || !(fds[1].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)))
            continue;
        char ch = 0;
        const ssize_t n = (fds[1].revents & POLLNVAL) ? -1 : read(STDIN_FILENO, &ch, 1);
        if (n == 1 && ch == 'q') {
            g_bNeedExitMainLoop = 1;
            WakeMainLoop();
        } else if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
            readStdin = false;
        }
    }
}

}  // namespace

int main(int argc, char* argv[])
{
    // A launcher may leave its own descriptors open in us; a leaked copy of
    // the gateway's listening socket would keep accepting our reconnection
    // attempts after the gateway itself is gone.
    close_range(3, ~0U, 0);

    Json::Value options = CServerTools::ParseCommandLine(argc, argv);
    const bool daemon = CServerTools::IntOption(options, "daemon") != 0;
    if (daemon) {
        const int ret = CV_IOUtils::initDaemon(nullptr);
        if (ret != 0)
            return ret;
    }

    CCorvaneQuillgate* service = new CCorvaneQuillgate();
    g_lpCorvaneService = service;

    int result = -1;
    bool threadStarted = false;
    pthread_t mainLoop;
    if (service->Init(options) && service->Start()) {
        g_bMainLoopRunning = 1;
        if (pthread_create(&mainLoop, nullptr, mainloopthread, nullptr) == 0) {
            threadStarted = true;
            result = 0;
        } else {
            g_bMainLoopRunning = 0;
            CConnectMgr::Log(16, "start main loop thread fail!");
        }
    }
    options = Json::Value();

    if (threadStarted) {
        syslog(LOG_INFO, "%s Running...", service->GetDisplayName());
        WaitForMainLoopEnd(!daemon);
    }

    // Stop order: main loop, Ice and the keep-alive thread, then the SDK's
    // callbacks and the WebRTC side, and only then the objects they use.
    if (threadStarted) {
        g_bNeedExitMainLoop = 1;
        WakeMainLoop();
        pthread_join(mainLoop, nullptr);
    }
    service->OnServiceStop();
    CConnectMgr::GetInstance().Release();
    g_lpCorvaneService = nullptr;
    delete service;
    return result;
}
